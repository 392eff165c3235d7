// Purpose: libFuzzer target for the PNG reader: every image of the input
// through bm_read and gm_read.
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return read_format(data, size, "\x89PNG");
}
