// Purpose: speed of the whole tracing engine (decomposition and every
// fitting stage) on a large generated bitmap with many shapes and holes,
// reported in megapixels per second; without a memory budget (the
// library's callers) and under one that the page passes (the programs').
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench_page.h"
#include "common/memory_budget.h"
#include "engine/bitmap.h"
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

} // namespace
