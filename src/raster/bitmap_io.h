// Purpose: reading PNM, BMP, PNG, JPEG and TIFF images into bitmaps,
// writing PBM.
#ifndef LUMARIC_BITMAP_IO_H
#define LUMARIC_BITMAP_IO_H

#include <cstdio>

#include "engine/bitmap.h"

// After bm_read returned -2: the format error's text.
namespace lumaric_internal {
extern const char *bm_read_error;
}
using lumaric_internal::bm_read_error;

// Read one image: 0 ok, 1 cut short (bitmap stored), -1 system error,
// -2 format error, -3 end of input, -4 not an image.  Transparent pixels
// take the background colour (0xRRGGBB).
int bm_read(FILE *f, double threshold, lumaric_bitmap_t **bmp, int background = 0xffffff);
// Where the image libraries' warnings go (one line each, no line end);
// none: they are dropped.  For both readers.
void image_read_warnings(void (*handler)(const char *text));

void bm_writepbm(FILE *f, const lumaric_bitmap_t *bm);
int bm_print(FILE *f, const lumaric_bitmap_t *bm);

#endif
