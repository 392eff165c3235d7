// Purpose: reading PNM, BMP, PNG, JPEG and TIFF images into bitmaps,
// writing PBM.
#ifndef LUMARIC_BITMAP_IO_H
#define LUMARIC_BITMAP_IO_H

#include <cstdio>

#include "common/status.h"
#include "engine/bitmap.h"
#include "raster/read_context.h"

// Read the next image of f with rc's limits and background: READ_OK, or
// READ_SHORT for one cut short (*bmp stored either way), READ_SYSTEM
// (errno), READ_FORMAT (the message), READ_END, READ_NOT_IMAGE.
status_t bm_read(read_context_t &rc, FILE *f, double threshold, lumaric_bitmap_t **bmp);

void bm_writepbm(FILE *f, const lumaric_bitmap_t *bm);
int bm_print(FILE *f, const lumaric_bitmap_t *bm);

#endif
