// Purpose: libFuzzer target for bm_read: reads every image of the input,
// then writes and prints the small ones, so that every stored row is visited.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "raster/bitmap_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "wb");
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  const double thresholds[2] = {0.5, 0.0};
  read_context_t rc = fuzz_context();
  for (int i = 0; i < 8; i++) {
    lumaric_bitmap_t *bm = nullptr;
    int r = bm_read(rc, f, thresholds[i % 2], &bm).code;
    if (r == 0 || r == 1) {
      if (small(bm->w, bm->h)) {
        bm_writepbm(sink, bm);
        bm_print(sink, bm);
      }
      bm_free(bm);
    }
    if (r != 0) break;
  }
  std::fclose(f);
  return 0;
}
