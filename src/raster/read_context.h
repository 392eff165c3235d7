// Purpose: what one stream's reads carry instead of process state: the
// limits (pixels, memory) and the background set by the caller, where the image libraries'
// warnings go, what a read learned (its error text, whether its data ended
// before the first pixel), and the continuation of a multi-page TIFF.  A
// context belongs to one stream and one thread at a time; reads of
// different contexts are independent.
#ifndef LUMARIC_READ_CONTEXT_H
#define LUMARIC_READ_CONTEXT_H

#include <functional>
#include <memory>
#include <string>

#include "raster/georef.h"
#include "raster/read_limits.h"

namespace raster_detail {
struct tiff_stream;
struct tiff_stream_free {
  void operator()(tiff_stream *s) const;
};
} // namespace raster_detail

// The results of a read (status_t's code): an image, one cut short (its
// rows kept), a system error (errno), a format error (message), the end of
// the input, or bytes that are no image.
inline constexpr int READ_OK = 0;
inline constexpr int READ_SHORT = 1;
inline constexpr int READ_SYSTEM = -1;
inline constexpr int READ_FORMAT = -2;
inline constexpr int READ_END = -3;
inline constexpr int READ_NOT_IMAGE = -4;

struct read_context_s {
  // An image claiming more pixels than this is refused before anything is
  // allocated (format error naming the option --max-pixels).
  long long max_pixels = DEFAULT_MAX_PIXELS;
  // The bytes that the image's storage and the decoders' buffers may take;
  // a read that would hold more fails as memory does (ENOMEM), before the
  // memory is taken.  0: no limit.
  long long max_memory = 0;
  // The colour under transparent pixels, 0xRRGGBB.
  int background = 0xffffff;
  // An image library's warning, one line without its end; none: dropped.
  std::function<void(const char *text)> warning;

  // After a read: its format error's text (READ_FORMAT), and, for a read
  // cut short, whether the image has pixels but not one of them arrived.
  std::string error;
  bool nodata = false;
  // The georeferencing keys of the image read (a GeoTIFF's); not set when
  // it has none.
  georef_t georef;

  // The TIFF stream whose later pages are still to be read.
  std::unique_ptr<raster_detail::tiff_stream, raster_detail::tiff_stream_free> tiff;
};
typedef struct read_context_s read_context_t;

// The bytes this process can still take, by what the system says (the
// memory available and the address space left under its limit); -1 when
// it does not say.
long long memory_available(void);

// The bytes that work may take beside the held bytes it keeps: max_memory
// less them, or without max_memory (0) what the system has available now;
// 0 (no limit) when the system does not say, at least 1 otherwise.
long long memory_for_work(long long max_memory, long long held);

#endif
