// Purpose: what the readers' fuzz targets share.
#ifndef LUMARIC_FUZZ_SUPPORT_H
#define LUMARIC_FUZZ_SUPPORT_H

#include <cstdint>

// Claimed sizes beyond this are refused by the allocator, so that lying
// headers take the out-of-memory path instead of ending the run.
extern "C" const char *__asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=1";
}

// Only small images are written and printed: those walk every row (a
// zero width with a huge height included).
static bool small(int w, int h) { return (int64_t)(w > 0 ? w : 1) * (h > 0 ? h : 1) <= (1 << 20); }

#endif
