// Purpose: a classified raster read as its raw values: 8- or 16-bit grey
// (or palette indices) of a TIFF or a binary PGM, with a TIFF's
// georeferencing and its no-data value (the GDAL_NODATA tag).
#ifndef LUMARIC_CLASS_RASTER_H
#define LUMARIC_CLASS_RASTER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "raster/georef.h"

struct class_raster_s {
  int w = 0, h = 0;
  std::vector<uint16_t> v; // row 0 at the top
  int nodata = -1;         // the file's no-data value; -1: none
  georef_t georef;
};
typedef struct class_raster_s class_raster_t;

// Reads the first image of f (name for messages), refusing one of more
// than max_pixels pixels before its storage is taken.  True with *r set;
// false with the message.
bool class_raster_read(FILE *f, const char *name, long long max_pixels, class_raster_t *r,
                       std::string *error);

#endif
