// Purpose: speed of the whole tracing engine (decomposition and every
// fitting stage) on a large generated bitmap with many shapes and holes,
// reported in megapixels per second; without a memory budget (the
// library's callers) and under one that the page passes (the programs').
// And the fitting stages of one thread apart, on the paths of that page:
// the polygon's (prefix sums, straight runs, the optimal polygon) and the
// curve's (placement, smoothing, joining), in path points per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench_page.h"
#include "common/memory_budget.h"
#include "engine/bitmap.h"
#include "engine/curve.h"
#include "engine/decompose.h"
#include "engine/trace.h"
#include "zedadivudo/zedadivudo.h"

namespace {

void BM_trace_page(benchmark::State &state) {
  const int side = int(state.range(0));
  lumaric_bitmap_t *bm = make_page(side, side);
  lumaric_param_t *param = lumaric_param_default();
  if (!bm || !param) {
    state.SkipWithError("out of memory");
    return;
  }
  memory_budget budget(1LL << 40);
  budget_scope scope(state.range(1) ? &budget : nullptr);
  for (auto _ : state) {
    lumaric_state_t *st = lumaric_trace(param, bm);
    if (!st || st->status != TRACE_OK) {
      state.SkipWithError("trace failed");
      break;
    }
    benchmark::DoNotOptimize(st->plist);
    lumaric_state_free(st);
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(side) * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  lumaric_param_free(param);
  bm_free(bm);
}

BENCHMARK(BM_trace_page)
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The paths of the generated page, decomposed once, and their points.
struct page_paths {
  path_t *plist = nullptr;
  int64_t points = 0;
  page_paths() {
    lumaric_bitmap_t *bm = make_page(4000, 4000);
    lumaric_param_t *param = lumaric_param_default();
    progress_t prog{};
    if (bm && param && bm_to_pathlist(bm, &plist, param, &prog) == 0)
      for (path_t *p = plist; p; p = p->next) points += p->priv->len;
    lumaric_param_free(param);
    bm_free(bm);
  }
  ~page_paths() {
    for (path_t *p = plist; p; p = p->next) p->priv->po = nullptr; // the thread's
    pathlist_free(plist);
  }
};

void BM_fit_stages(benchmark::State &state) {
  static page_paths page;
  const bool curve = state.range(0) != 0;
  if (!page.plist) {
    state.SkipWithError("decomposition failed");
    return;
  }
  for (auto _ : state) {
    for (path_t *p = page.plist; p; p = p->next) {
      privpath_t *pp = p->priv;
      if (compute_sums(pp) || find_straight_runs(pp) || optimal_polygon(pp)) {
        state.SkipWithError("out of memory");
        return;
      }
      if (!curve) continue;
      privcurve_free_members(&pp->ocurve); // the last round's
      pp->ocurve = privcurve_t{};
      if (place_vertices(pp, true)) {
        state.SkipWithError("out of memory");
        return;
      }
      if (p->sign == '-') reverse_vertices(&pp->curve);
      smooth_curve(&pp->curve, 1.0);
      if (join_segments(pp, 0.2)) {
        state.SkipWithError("out of memory");
        return;
      }
      pp->curve = privcurve_t{}; // lent: the thread's working array
    }
  }
  state.counters["Mpoint/s"] =
      benchmark::Counter(double(page.points) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_fit_stages)->ArgName("curve")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
