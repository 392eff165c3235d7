// Purpose: the benchmarks' generated page: rings, discs, bars and block
// letters with holes, like a busy drawing.
#ifndef LUMARIC_BENCH_PAGE_H
#define LUMARIC_BENCH_PAGE_H

#include <cstdint>

#include "engine/bitmap.h"

// Rings, discs, bars and letter-like blocks scattered over the page in
// cells of 100 x 100 pixels, with a little pseudo-random variation.
inline lumaric_bitmap_t *make_page(int w, int h) {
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

#endif
