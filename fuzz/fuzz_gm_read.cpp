// Purpose: libFuzzer target for gm_read: reads every image of the input,
// then copies, writes and prints the small ones, so that every stored row
// is visited.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "raster/greymap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "wb");
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  read_context_t rc = fuzz_context();
  for (int i = 0; i < 8; i++) {
    greymap_t *gm = nullptr;
    int r = gm_read(rc, f, &gm).code;
    if (r == 0 || r == 1) {
      if (small(gm->w, gm->h)) {
        greymap_t *copy = gm_dup(gm);
        if (copy) {
          gm_writepgm(sink, copy, "fuzz", i & 1, 1 + i % 4, i & 2 ? 2.2 : 1.0);
          gm_free(copy);
        }
        gm_print(sink, gm);
      }
      gm_free(gm);
    }
    if (r != 0) break;
  }
  std::fclose(f);
  return 0;
}
