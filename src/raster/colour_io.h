// Purpose: reading images as colour pixels (for colour tracing), through the
// same parsers as the bitmap and greymap readers.
#ifndef LUMARIC_COLOUR_IO_H
#define LUMARIC_COLOUR_IO_H

#include <cstdint>
#include <cstdio>
#include <vector>

// A colour image: rows top first, `channels` bytes per pixel (3: RGB,
// 4: RGBA), rows packed.  Any reader that yields RGB(A) pixels fills one.
struct rgb_image_s {
  int w = 0, h = 0;
  int channels = 3;
  std::vector<uint8_t> pix;
};
typedef struct rgb_image_s rgb_image_t;

// After rgb_read returned -2: the format error's text.
extern const char *rgb_read_error;

// Read one image with its colours: the results of bm_read (0 ok, 1 cut
// short with the rows read, -1 system error, -2 format error, -3 end of
// input, -4 not an image), from any format the reading entry knows.  Grey
// and bilevel images give grey pixels; samples above 8 bits are scaled to
// 8; transparent pixels take the background colour (0xRRGGBB).
int rgb_read(FILE *f, rgb_image_t *img, int background = 0xffffff);

#endif
