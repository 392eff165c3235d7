// Purpose: what both programs set and learn around reading one image: the
// limit on its pixels and whether its data ended before its first pixel.
#ifndef LUMARIC_READ_LIMITS_H
#define LUMARIC_READ_LIMITS_H

// Enough for a 1200 dpi A0 scan (about 2.2 G pixels).
inline constexpr long long DEFAULT_MAX_PIXELS = 2500000000LL;

// An image claiming more pixels than this is refused before anything is
// allocated (format error naming the option --max-pixels).
namespace lumaric_internal {
extern long long image_max_pixels;
}
using lumaric_internal::image_max_pixels;

// After a read that ended early: true when the image kept has pixels but
// not one of them arrived, so that a raster of its size would hold no data.
namespace lumaric_internal {
extern bool image_read_nodata;
}
using lumaric_internal::image_read_nodata;

#endif
