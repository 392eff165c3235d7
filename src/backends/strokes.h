// Purpose: what every writer needs to draw the strokes of a centreline
// trace: where one starts, and its pieces in drawing order.
#ifndef LUMARIC_STROKES_H
#define LUMARIC_STROKES_H

#include "backends/quantize.h"
#include "zedadivudo/zedadivudo.h"

inline bool same_point(lumaric_dpoint_t a, lumaric_dpoint_t b) { return a.x == b.x && a.y == b.y; }

// An open stroke starts at the corner point of its first segment, a closed
// one where its last segment ends.
inline lumaric_dpoint_t stroke_start(const lumaric_path_t *p) {
  return p->open ? p->curve.c[0][1] : p->curve.c[p->curve.n - 1][2];
}

// A width in output units of 1/unit pixel, at least 1.
inline long stroke_units(double width, double unit) {
  long u = unit_round(width, unit);
  return u < 1 ? 1 : u;
}

// Walks one stroke: line(p) for each straight piece (a point that repeats
// the one just drawn is left out; a dot is one line of length 0),
// curve(c1, c2, p) for each Bezier segment.
template <class L, class C> void stroke_pieces(const lumaric_path_t *p, L line, C curve) {
  const lumaric_curve_t &cv = p->curve;
  lumaric_dpoint_t cur = stroke_start(p);
  bool drawn = false;
  for (int i = 0; i < cv.n; i++) {
    if (cv.tag[i] == TAG_CURVE) {
      curve(cv.c[i][0], cv.c[i][1], cv.c[i][2]);
      drawn = true;
    } else {
      for (int k = 1; k <= 2; k++) {
        if (same_point(cv.c[i][k], cur)) continue;
        line(cur = cv.c[i][k]);
        drawn = true;
      }
    }
    cur = cv.c[i][2];
  }
  if (!drawn) line(cur);
}

#endif
