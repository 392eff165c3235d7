// Purpose: loading libtiff when the first TIFF is read.
#include "raster/tiff_library.h"

#ifndef __EMSCRIPTEN__
#include "common/shared_library.h"
#endif

namespace {

// The functions, or null when the library cannot be loaded (or lacks one).
// A WebAssembly module links the library itself.
const tiff_library_s *load() {
  static tiff_library_s lib;
#ifdef __EMSCRIPTEN__
#define TIFF_BIND(f) lib.f = &::f;
  TIFF_FUNCTIONS(TIFF_BIND)
#undef TIFF_BIND
  return &lib;
#else
  shared_library so(LUMARIC_TIFF_SONAME);
#define TIFF_LOOK_UP(f) so.look_up(lib.f, #f);
  TIFF_FUNCTIONS(TIFF_LOOK_UP)
#undef TIFF_LOOK_UP
  return so.all ? &lib : nullptr;
#endif
}

const tiff_library_s *loaded() {
  static const tiff_library_s *const lib = load();
  return lib;
}

} // namespace

bool tiff_available() { return loaded() != nullptr; }

const tiff_library_s &tiff_lib() { return *loaded(); }
