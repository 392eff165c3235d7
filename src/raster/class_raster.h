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

// The values, row 0 at the top, 1 byte each (rasters of 8 bits or fewer a
// pixel) or 2, in a block whose pages are only touched when written.
class class_values {
public:
  // n zero values of `bytes` bytes: false when memory runs out.
  bool make(size_t n, int bytes) {
    n_ = 0;
    bytes_ = bytes;
    if (!block_.zeroed(n * bytes)) return false;
    n_ = n;
    return true;
  }
  // The first n values kept, the rest given back.
  void cut(size_t n) {
    if (n < n_ && block_.resize(n * bytes_)) n_ = n;
  }
  size_t size() const { return n_; }
  int bytes() const { return bytes_; }
  unsigned char *raw() const { return block_.data(); }
  unsigned operator[](size_t i) const {
    return bytes_ == 1 ? raw()[i] : reinterpret_cast<const uint16_t *>(raw())[i];
  }
  void put(size_t i, unsigned v) {
    if (bytes_ == 1)
      raw()[i] = (uint8_t)v;
    else
      reinterpret_cast<uint16_t *>(raw())[i] = (uint16_t)v;
  }
  // f(values), the values as const uint8_t * or const uint16_t *.
  template <class F> decltype(auto) visit(F f) const {
    if (bytes_ == 1) return f(static_cast<const uint8_t *>(raw()));
    return f(reinterpret_cast<const uint16_t *>(raw()));
  }

private:
  raster_detail::byte_block block_;
  size_t n_ = 0;
  int bytes_ = 2;
};

struct class_raster_s {
  int w = 0, h = 0;
  class_values v;
  int nodata = -1; // the file's no-data value; -1: none
  georef_t georef;
  bool cut_short = false; // the file ended early: h is the whole rows that arrived
};
typedef struct class_raster_s class_raster_t;

// The bytes that tracing the classes of a w x h raster holds: its values
// (bytes each) and the tracing's marks.
long long class_raster_need(long long w, long long h, int bytes);

// Reads the first image of f (name for messages), refusing one of more
// than rc.max_pixels pixels, or one whose tracing would hold more than
// rc.max_memory bytes (class_raster_need), before its storage is taken.  A
// file cut short keeps its whole rows that arrived (r->cut_short).  The
// image libraries' warnings go to rc.warning.  True with *r set; false
// with the message.
bool class_raster_read(FILE *f, const char *name, read_context_t &rc, class_raster_t *r,
                       std::string *error);

#endif
