// Purpose: the public tracing interface and the per-path fitting loop.
#include "zedadivudo/zedadivudo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/parallel.h"
#include "engine/bitmap.h"
#include "engine/curve.h"
#include "engine/decompose.h"
#include "engine/progress.h"
#include "engine/trace.h"
#include "lumaric_version.h"

namespace {
const lumaric_param_t param_default = {
    2,             // turdsize
    TURN_MINORITY, // turnpolicy
    1.0,           // alphamax
    1,             // opticurve
    0.2,           // opttolerance
    {nullptr, nullptr, 0.0, 1.0, 0.0},
    0, // threads: every core
};
} // namespace

extern "C" lumaric_param_t *lumaric_param_default(void) {
  auto *p = static_cast<lumaric_param_t *>(std::malloc(sizeof(lumaric_param_t)));
  if (!p) return nullptr;
  *p = param_default;
  return p;
}

namespace {

// Fit one path through every stage; 0, or 1 when an allocation failed.
// The prefix sums, straight runs and polygon are the thread's working
// arrays, lent to the path while it is fitted, and so is the unjoined curve
// when joining follows and keep is not set.  Unless keep is set, the
// boundary points are released once the final curve is made; with keep, a
// copy of the polygon stays with the path (the debug drawings read it, and
// the unjoined curve).
// The polygon's vertices are counted in *vertices.
int fit_stages(path_t *p, const lumaric_param_t *param, int keep, int32_t *vertices) {
  privpath_t *pp = p->priv;
  const bool lent_curve = param->opticurve && !keep;
  int r = compute_sums(pp) || find_straight_runs(pp) || optimal_polygon(pp);
  *vertices = r ? 0 : pp->m;
  r = r || place_vertices(pp, lent_curve);
  const int32_t *po = pp->po;
  pp->sums = nullptr;
  pp->lon = nullptr;
  pp->po = nullptr;
  if (!r && keep) {
    pp->po = static_cast<int32_t *>(lumaric_calloc((size_t)pp->m, sizeof(int32_t)));
    if (pp->po)
      std::memcpy(pp->po, po, (size_t)pp->m * sizeof(int32_t));
    else
      r = 1;
  }
  if (!r) {
    if (p->sign == '-') reverse_vertices(&pp->curve);
    smooth_curve(&pp->curve, param->alphamax);
    if (param->opticurve) {
      r = join_segments(pp, param->opttolerance);
      if (!r) pp->fcurve = &pp->ocurve;
    } else {
      pp->fcurve = &pp->curve;
    }
  }
  if (lent_curve) std::memset(&pp->curve, 0, sizeof(pp->curve));
  fit_scratch_trim();
  if (r) return 1;
  privcurve_to_curve(pp->fcurve, &p->curve);
  if (!keep) {
    std::free(pp->pt);
    pp->pt = nullptr;
    pp->len = 0;
    pp->m = 0;
  }
  return 0;
}

// fit_stages, charged to the memory budget as one: the curves made, less
// the boundary points given back.
int fit_path(path_t *p, const lumaric_param_t *param, int keep, int32_t *vertices) {
  if (!budget_in_force()) return fit_stages(p, param, keep, vertices);
  const long long points = (long long)p->priv->len * (long long)sizeof(point_t);
  budget_hold();
  int r = fit_stages(p, param, keep, vertices);
  const long long taken = budget_held() - (r || keep ? 0 : points);
  return r || !budget_charge(taken > 0 ? (size_t)taken : 0);
}

// Back to the state of a path whose fitting never started: no curves.
void unfit_path(path_t *p) {
  privpath_t *pp = p->priv;
  privcurve_free_members(&pp->curve);
  privcurve_free_members(&pp->ocurve);
  std::memset(&pp->curve, 0, sizeof(pp->curve));
  std::memset(&pp->ocurve, 0, sizeof(pp->ocurve));
  pp->fcurve = nullptr;
  std::memset(&p->curve, 0, sizeof(p->curve));
}

// budget_most_held, or -1 with errno ENOMEM when there is no memory to
// find it.
template <class F> long long most_needed(int k, int n, F need) {
  try {
    return (long long)budget_most_held(k, n, need);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

// Boundary points per fitting thread, at least: fewer points are fitted
// faster than a thread starts.
constexpr double POINTS_PER_THREAD = 4096;

// Where each path of the list stands.
enum : unsigned char { PATH_PENDING, PATH_FITTED, PATH_FAILED, PATH_SKIPPED };

} // namespace

int process_path(path_t *plist, const lumaric_param_t *param, progress_t *progress, int keep) {
  std::vector<path_t *> paths;
  std::vector<int32_t> lens;
  double nn = 0;
  try {
    for (path_t *p = plist; p; p = p->next) {
      paths.push_back(p);
      lens.push_back(p->priv->len);
      nn += p->priv->len;
    }
  } catch (const std::bad_alloc &) {
    errno = ENOMEM; // as if the first path had failed: nothing is fitted
    return 1;
  }
  const int n = (int)paths.size();
  std::unique_ptr<std::atomic<unsigned char>[]> state(new (std::nothrow)
                                                          std::atomic<unsigned char>[n ? n : 1]);
  if (!state) {
    errno = ENOMEM;
    return 1;
  }
  for (int i = 0; i < n; i++) state[i].store(PATH_PENDING, std::memory_order_relaxed);

  int workers = thread_count(param->threads);
  if (workers > n) workers = n;
  if (workers > nn / POINTS_PER_THREAD) workers = int(nn / POINTS_PER_THREAD);
  if (workers < 1) workers = 1;
  // The threads' working arrays are charged to the memory budget: each
  // holds at most what the path with most of those it fitted needs, so all
  // of them together at most what the `workers` paths with most need.  What
  // their points need is charged at once, what their polygons need once
  // the paths are fitted.
  std::vector<int32_t> vertices;
  if (budget_in_force() && n > 0) {
    const long long need =
        most_needed(workers, n, [&](int i) { return fit_scratch_for_points(lens[i]); });
    if (need < 0 || !budget_charge((size_t)need)) return 1;
    try {
      vertices.assign(n, 0);
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      return 1;
    }
  }
  // Chunks small enough to balance paths of different sizes, large enough
  // that the shared counter is rarely touched.
  int chunk = n / (workers * 16);
  chunk = chunk < 1 ? 1 : chunk > 64 ? 64 : chunk;

  std::atomic<int> next{0};
  std::atomic<int> first_failed{n}; // the smallest index of a failed path
  int failed_errno = 0;
  std::mutex fail_mutex;

  // Progress, on the caller's thread only: every path of the fitted prefix
  // of the list is reported in list order, exactly as one thread would.
  int reported = 0;
  double cn = 0;
  auto publish = [&] {
    if (!progress->callback) return;
    while (reported < n && state[reported].load(std::memory_order_acquire) == PATH_FITTED) {
      cn += lens[reported++];
      progress_report(cn / nn, progress);
    }
  };

  run_workers(workers, [&](int worker) {
    for (;;) {
      int a = next.fetch_add(chunk, std::memory_order_relaxed);
      if (a >= n) break;
      int b = a + chunk < n ? a + chunk : n;
      for (int i = a; i < b; i++) {
        // A path after a failed one stays empty, as if fitting had stopped
        // there; paths before it are still fitted.
        if (i > first_failed.load(std::memory_order_relaxed)) {
          state[i].store(PATH_SKIPPED, std::memory_order_release);
          continue;
        }
        fitting_path_is(i);
        int32_t m = 0;
        int r = fit_path(paths[i], param, keep, &m);
        if (!vertices.empty()) vertices[i] = m;
        fitting_path_is(-1);
        if (r) {
          int e = errno;
          std::lock_guard<std::mutex> lock(fail_mutex);
          if (i < first_failed.load(std::memory_order_relaxed)) {
            first_failed.store(i, std::memory_order_relaxed);
            failed_errno = e;
          }
        }
        state[i].store(r ? PATH_FAILED : PATH_FITTED, std::memory_order_release);
        if (worker == 0) publish();
      }
    }
    fit_scratch_release();
  });
  publish();

  int f = first_failed.load();
  if (f < n) {
    for (int i = f + 1; i < n; i++)
      if (state[i].load(std::memory_order_relaxed) == PATH_FITTED) unfit_path(paths[i]);
    errno = failed_errno;
    return 1;
  }
  if (!vertices.empty()) {
    const long long need = most_needed(
        workers, n, [&](int i) { return fit_scratch_for_vertices(lens[i], vertices[i]); });
    if (need < 0 || !budget_charge((size_t)need)) return 1;
  }
  progress_report(1.0, progress);
  return 0;
}

lumaric_state_t *trace_bitmap(const lumaric_param_t *param, const lumaric_bitmap_t *bm, int keep) {
  if (!param || !bm || !bm_valid(bm)) {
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
  st->strokes = nullptr;
  progress_range_leave(&prog, &subprog);

  progress_range_enter(0.1, 1.0, &prog, &subprog);
  if (process_path(plist, param, &subprog, keep)) st->status = TRACE_INCOMPLETE;
  progress_range_leave(&prog, &subprog);
  return st;
}

extern "C" lumaric_state_t *lumaric_trace(const lumaric_param_t *param,
                                          const lumaric_bitmap_t *bm) {
  return trace_bitmap(param, bm, 0);
}

extern "C" void lumaric_state_free(lumaric_state_t *st) {
  if (!st) return;
  pathlist_free(st->plist);
  pathlist_free(st->strokes);
  std::free(st);
}

extern "C" void lumaric_param_free(lumaric_param_t *p) { std::free(p); }

extern "C" const char *lumaric_version(void) { return "zedadivudo " LUMARIC_VERSION; }
