// Benchmarks of the preprocessor's pipeline stages on a 4000 x 4000
// greymap: the recursive blur (its cost per pixel does not depend on the
// radius), the highpass, and linear and cubic scaling (the cubic one with
// its sliding window).  Reported in input megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "greyfold/pipeline.h"
#include "raster/greymap.h"

namespace {

constexpr int SIDE = 4000;

// A photograph-like greymap: smooth shading with sharp dark strokes.
greymap_t *test_greymap() {
  greymap_t *gm = gm_new(SIDE, SIDE);
  if (!gm) return nullptr;
  for (int y = 0; y < SIDE; y++)
    for (int x = 0; x < SIDE; x++) {
      double v = 170 + 60 * std::sin(x / 300.0) * std::cos(y / 210.0);
      if ((x / 7) % 23 == 0 || (y / 5) % 31 == 0) v = 40;
      gm_uput(gm, x, y, (int)v);
    }
  return gm;
}

void set_rate(benchmark::State &state) {
  state.counters["MP/s"] =
      benchmark::Counter((double)SIDE * SIDE / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Blur(benchmark::State &state) {
  greymap_t *gm = test_greymap();
  if (!gm) {
    state.SkipWithError("no memory");
    return;
  }
  const double radius = (double)state.range(0);
  for (auto _ : state) {
    greyfold::lowpass(gm, radius);
    benchmark::DoNotOptimize(gm->map[0]);
  }
  set_rate(state);
  gm_free(gm);
}
BENCHMARK(BM_Blur)->Arg(1)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Highpass(benchmark::State &state) {
  greymap_t *gm = test_greymap();
  if (!gm) {
    state.SkipWithError("no memory");
    return;
  }
  for (auto _ : state) {
    if (greyfold::apply_highpass(gm, 4)) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(gm->map[0]);
  }
  set_rate(state);
  gm_free(gm);
}
BENCHMARK(BM_Highpass)->Unit(benchmark::kMillisecond);

// Arguments: scale factor, bilevel flag, linear flag.
void BM_Scale(benchmark::State &state) {
  greymap_t *gm = test_greymap();
  if (!gm) {
    state.SkipWithError("no memory");
    return;
  }
  const int s = (int)state.range(0), bilevel = (int)state.range(1), linear = (int)state.range(2);
  for (auto _ : state) {
    greyfold::result_t r = linear ? greyfold::scale_linear(gm, s, bilevel, 114.75)
                                  : greyfold::scale_cubic(gm, s, bilevel, 114.75);
    if (!r.bm && !r.gm) state.SkipWithError("no memory");
    bm_free(r.bm);
    gm_free(r.gm);
  }
  set_rate(state);
  gm_free(gm);
}
BENCHMARK(BM_Scale)
    ->ArgNames({"s", "bilevel", "linear"})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Args({4, 1, 0})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
