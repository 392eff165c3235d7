// Purpose: libFuzzer target for rgb_read: reads every image of the input as
// colour pixels and sums the small ones, so that every stored row is
// visited.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "raster/colour_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  read_context_t rc = fuzz_context();
  for (int i = 0; i < 8; i++) {
    rgb_image_t img;
    rc.background = i % 2 ? 0x336699 : 0xffffff;
    int r = rgb_read(rc, f, &img).code;
    if ((r == 0 || r == 1) && small(img.w, img.h)) rgb_visit(img);
    if (r != 0) break;
  }
  std::fclose(f);
  return 0;
}
