// Purpose: speed of the whole tracing engine (decomposition and every
// fitting stage) on a large generated bitmap with many shapes and holes,
// reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bitmap.h"
#include "zedadivudo.h"

namespace {

// Rings, discs, bars and letter-like blocks scattered over the page in
// cells of 100 x 100 pixels, with a little pseudo-random variation.
lumaric_bitmap_t *make_page(int w, int h) {
  lumaric_bitmap_t *bm = bm_alloc(w, h);
  if (!bm) return nullptr;
  uint32_t seed = 12345;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  const int cell = 100;
  for (int cy = 0; cy + cell <= h; cy += cell) {
    for (int cx = 0; cx + cell <= w; cx += cell) {
      int kind = rnd(4);
      double r1 = 20 + rnd(25), r0 = r1 * (0.3 + rnd(40) / 100.0);
      double mx = cx + cell / 2.0, my = cy + cell / 2.0;
      for (int y = cy + 2; y < cy + cell - 2; y++) {
        for (int x = cx + 2; x < cx + cell - 2; x++) {
          double dx = x + 0.5 - mx, dy = y + 0.5 - my, d2 = dx * dx + dy * dy;
          bool on = false;
          switch (kind) {
          case 0:
            on = d2 < r1 * r1 && d2 >= r0 * r0;
            break; // ring
          case 1:
            on = d2 < r1 * r1;
            break; // disc
          case 2:  // bars with a slanted stroke
            on = (y - cy) % 12 < 5 || (x - cx + (y - cy) / 3) % 17 < 3;
            break;
          default: // block letter with two holes
            on = (x - cx > 20 && x - cx < 80 && y - cy > 10 && y - cy < 90) &&
                 !(x - cx > 32 && x - cx < 68 &&
                   ((y - cy > 20 && y - cy < 45) || (y - cy > 55 && y - cy < 80)));
          }
          if (on) bm_put_pixel_unchecked(bm, x, y, 1);
        }
      }
    }
  }
  return bm;
}

void BM_trace_page(benchmark::State &state) {
  const int side = int(state.range(0));
  lumaric_bitmap_t *bm = make_page(side, side);
  lumaric_param_t *param = lumaric_param_default();
  if (!bm || !param) {
    state.SkipWithError("out of memory");
    return;
  }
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

BENCHMARK(BM_trace_page)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
