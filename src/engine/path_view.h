// Purpose: read-only views of a traced path's fitting data beyond its public
// curve: the polygon vertices and the alpha and beta values that the EPS
// compact coding needs, and the lattice points and polygon that the debug
// drawings show.  Writers read these views and never the private records.
#ifndef LUMARIC_PATH_VIEW_H
#define LUMARIC_PATH_VIEW_H

#include "engine/curve.h"

// One closed curve with its smoothing data; the members mean what they mean
// in the engine (alpha, alpha0 and beta are valid only when alphacurve is 1).
struct curve_view_s {
  int32_t n = 0;
  const int32_t *tag = nullptr;
  const lumaric_dpoint_t (*c)[3] = nullptr;
  int32_t alphacurve = 0;
  const lumaric_dpoint_t *vertex = nullptr;
  const double *alpha = nullptr;
  const double *alpha0 = nullptr;
  const double *beta = nullptr;
};
typedef struct curve_view_s curve_view_t;

// A lattice point of the pixel outline.
typedef point_t lattice_point_t;

// The boundary lattice points and the optimal polygon (indices into them).
struct lattice_view_s {
  int32_t len = 0;
  const lattice_point_t *pt = nullptr;
  int32_t m = 0;
  const int32_t *po = nullptr;
};
typedef struct lattice_view_s lattice_view_t;

enum curve_kind { CURVE_SMOOTHED, CURVE_JOINED, CURVE_FINAL };

inline curve_view_t path_curve_view(const lumaric_path_t *p, curve_kind kind) {
  curve_view_t v;
  const privpath_t *pp = p->priv;
  if (!pp) return v;
  const privcurve_t *pc = kind == CURVE_SMOOTHED ? &pp->curve
                          : kind == CURVE_JOINED ? &pp->ocurve
                                                 : pp->fcurve;
  if (!pc) return v;
  v.n = pc->n;
  v.tag = pc->tag;
  v.c = pc->c;
  v.alphacurve = pc->alphacurve;
  v.vertex = pc->vertex;
  v.alpha = pc->alpha;
  v.alpha0 = pc->alpha0;
  v.beta = pc->beta;
  return v;
}

inline lattice_view_t path_lattice_view(const lumaric_path_t *p) {
  lattice_view_t v;
  const privpath_t *pp = p->priv;
  if (!pp) return v;
  v.len = pp->len;
  v.pt = pp->pt;
  v.m = pp->m;
  v.po = pp->po;
  return v;
}

#endif
