// Purpose: the public tracing interface and the per-path fitting loop.
#include "zedadivudo.h"

#include <cerrno>
#include <cstdlib>

#include "bitmap.h"
#include "curve.h"
#include "decompose.h"
#include "lumaric_version.h"
#include "progress.h"
#include "trace.h"

namespace {
const lumaric_param_t param_default = {
    2,             // turdsize
    TURN_MINORITY, // turnpolicy
    1.0,           // alphamax
    1,             // opticurve
    0.2,           // opttolerance
    {nullptr, nullptr, 0.0, 1.0, 0.0},
};
} // namespace

extern "C" lumaric_param_t *lumaric_param_default(void) {
  auto *p = static_cast<lumaric_param_t *>(std::malloc(sizeof(lumaric_param_t)));
  if (!p) return nullptr;
  *p = param_default;
  return p;
}

int process_path(path_t *plist, const lumaric_param_t *param, progress_t *progress) {
  double nn = 0, cn = 0;
  if (progress->callback) {
    for (path_t *p = plist; p; p = p->next) nn += p->priv->len;
  }
  for (path_t *p = plist; p; p = p->next) {
    privpath_t *pp = p->priv;
    if (compute_sums(pp) || find_straight_runs(pp) || optimal_polygon(pp) || place_vertices(pp))
      return 1;
    // The prefix sums and straight runs served the polygon and the vertex
    // placement only; releasing them now keeps the peak memory of a big
    // scan at the points and curves.
    std::free(pp->sums);
    pp->sums = nullptr;
    std::free(pp->lon);
    pp->lon = nullptr;
    if (p->sign == '-') reverse_vertices(&pp->curve);
    smooth_curve(&pp->curve, param->alphamax);
    if (param->opticurve) {
      if (join_segments(pp, param->opttolerance)) return 1;
      pp->fcurve = &pp->ocurve;
    } else {
      pp->fcurve = &pp->curve;
    }
    privcurve_to_curve(pp->fcurve, &p->curve);
    if (progress->callback) {
      cn += pp->len;
      progress_report(cn / nn, progress);
    }
  }
  progress_report(1.0, progress);
  return 0;
}

namespace {
// A bitmap the trace can read: sizes not negative, a stride holding a whole
// row, and a data area wherever there are rows to read.
bool bitmap_valid(const lumaric_bitmap_t *bm) {
  if (bm->w < 0 || bm->h < 0) return false;
  int64_t ady = bm->dy < 0 ? -(int64_t)bm->dy : (int64_t)bm->dy;
  if (ady < bm_dy_for_width(bm->w)) return false;
  ptrdiff_t size = bm_data_size(bm->dy, bm->h);
  return size >= 0 && (bm->map || size == 0);
}
} // namespace

extern "C" lumaric_state_t *lumaric_trace(const lumaric_param_t *param,
                                          const lumaric_bitmap_t *bm) {
  if (!param || !bm || !bitmap_valid(bm)) {
    errno = EINVAL;
    return nullptr;
  }
  progress_t prog{};
  progress_t subprog{};
  prog.callback = param->progress.callback;
  prog.data = param->progress.data;
  prog.min = param->progress.min;
  prog.max = param->progress.max;
  prog.epsilon = param->progress.epsilon;
  prog.d_prev = param->progress.min;

  auto *st = static_cast<lumaric_state_t *>(std::malloc(sizeof(lumaric_state_t)));
  if (!st) return nullptr;

  progress_range_enter(0.0, 0.1, &prog, &subprog);
  path_t *plist = nullptr;
  if (bm_to_pathlist(bm, &plist, param, &subprog)) {
    int e = errno;
    std::free(st);
    errno = e;
    return nullptr;
  }
  st->status = TRACE_OK;
  st->plist = plist;
  st->priv = nullptr;
  progress_range_leave(&prog, &subprog);

  progress_range_enter(0.1, 1.0, &prog, &subprog);
  if (process_path(plist, param, &subprog)) st->status = TRACE_INCOMPLETE;
  progress_range_leave(&prog, &subprog);
  return st;
}

extern "C" void lumaric_state_free(lumaric_state_t *st) {
  if (!st) return;
  pathlist_free(st->plist);
  std::free(st);
}

extern "C" void lumaric_param_free(lumaric_param_t *p) { std::free(p); }

extern "C" const char *lumaric_version(void) { return "zedadivudo " LUMARIC_VERSION; }
