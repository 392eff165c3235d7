// Purpose: reading images as colour pixels (for colour tracing), through the
// same parsers as the bitmap and greymap readers.
#ifndef LUMARIC_COLOUR_IO_H
#define LUMARIC_COLOUR_IO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/status.h"
#include "raster/read_context.h"

struct rgb_free {
  void operator()(uint8_t *p) const { std::free(p); }
};

// The most pixels of an image traced in colour: its tracing takes some
// ten bytes a pixel.
inline constexpr long long RGB_MAX_PIXELS = 1LL << 28;

// A colour image: rows top first, `channels` bytes per pixel (3: RGB,
// 4: RGBA), rows packed.  pix is null when the image has no pixels, and
// when none of them arrived: the image is white.
struct rgb_image_s {
  int w = 0, h = 0;
  int channels = 3;
  std::unique_ptr<uint8_t[], rgb_free> pix;
};
typedef struct rgb_image_s rgb_image_t;

// Read one image with its colours: the results of bm_read (0 ok, 1 cut
// short with the rows read, -1 system error, -2 format error, -3 end of
// input, -4 not an image), from any format the reading entry knows, within
// the same pixel limit.  Grey and bilevel images give grey pixels; samples
// above 8 bits are scaled to 8; transparent pixels take the background
// colour (0xRRGGBB); pixels the data did not reach are white.  An image
// claiming more than RGB_MAX_PIXELS is refused at once (-2, its message).
status_t rgb_read(read_context_t &rc, FILE *f, rgb_image_t *img);

#endif
