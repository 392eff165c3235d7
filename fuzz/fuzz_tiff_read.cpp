// Purpose: libFuzzer target for the TIFF reader: every image of the input
// through bm_read and gm_read.
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // either byte order
  return read_format(data, size, "II") + read_format(data, size, "MM");
}
