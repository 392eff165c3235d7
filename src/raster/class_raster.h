// Purpose: a classified raster read as its raw values: 8- or 16-bit grey
// or palette indices of a TIFF, PNG, BMP or PGM, with a TIFF's
// georeferencing and its no-data value (the GDAL_NODATA tag).
#ifndef LUMARIC_CLASS_RASTER_H
#define LUMARIC_CLASS_RASTER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "raster/georef.h"
#include "raster/raster_formats.h"
#include "raster/read_context.h"

// The values, row 0 at the top, in a block whose pages are only touched
// when written.
class class_values {
public:
  // n zero values: false when memory runs out.
  bool make(size_t n) {
    n_ = 0;
    if (!block_.zeroed(n * sizeof(uint16_t))) return false;
    n_ = n;
    return true;
  }
  // The first n values kept, the rest given back.
  void cut(size_t n) {
    if (n < n_ && block_.resize(n * sizeof(uint16_t))) n_ = n;
  }
  uint16_t *data() const { return reinterpret_cast<uint16_t *>(block_.data()); }
  size_t size() const { return n_; }
  const uint16_t *begin() const { return data(); }
  const uint16_t *end() const { return data() + n_; }

private:
  raster_detail::byte_block block_;
  size_t n_ = 0;
};

struct class_raster_s {
  int w = 0, h = 0;
  class_values v;
  int nodata = -1; // the file's no-data value; -1: none
  georef_t georef;
};
typedef struct class_raster_s class_raster_t;

// The bytes that tracing the classes of a w x h raster holds: its values
// (2 bytes a pixel) and the tracing's marks.
long long class_raster_need(long long w, long long h);

// Reads the first image of f (name for messages), refusing one of more
// than rc.max_pixels pixels, or one whose tracing would hold more than
// rc.max_memory bytes (class_raster_need), before its storage is taken.  A
// file cut short keeps its whole rows that arrived, with a warning to
// rc.warning.  True with *r set; false with the message.
bool class_raster_read(FILE *f, const char *name, read_context_t &rc, class_raster_t *r,
                       std::string *error);

#endif
