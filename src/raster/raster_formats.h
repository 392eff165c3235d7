// Purpose: what the PNG, JPEG and TIFF readers share with the reading entry.
// Each reader decodes its format with the system's library and hands the
// picture over as rows of samples, top row first, described by a layout;
// the entry (image_reader.h) turns those samples into a reader's stored
// values by the same rules as PNM samples.
#ifndef LUMARIC_RASTER_FORMATS_H
#define LUMARIC_RASTER_FORMATS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/zeroed_block.h"
#include "raster/read_context.h"

typedef struct tiff TIFF; // libtiff's handle

namespace raster_detail {

struct palette_entry {
  uint16_t r, g, b, a;
};

// How one row of samples is laid out.  Samples are packed, most
// significant bit first when narrower than a byte; 16-bit samples are
// big-endian unless host_order.  A pixel has `samples` samples: `colours`
// colour samples (1: grey or palette index, 3: red, green, blue, 4: cyan,
// magenta, yellow, black ink), then an alpha sample when `alpha`, then any
// the reader ignores.
struct raster_layout {
  int width = 0, height = 0;
  int bits = 8;    // per sample: 1, 2, 4, 8 or 16
  int samples = 1; // per pixel
  int colours = 1; // 1, 3 or 4
  bool alpha = false;
  bool premultiplied = false; // colour samples are already multiplied by alpha
  bool host_order = false;
  bool min_is_white = false;          // grey: the highest sample is black
  bool inverted_ink = false;          // CMYK: the highest sample is no ink
  std::vector<palette_entry> palette; // non-empty: the sample is an index
  int palette_max = 255;              // full intensity of palette entries
  bool has_key = false;               // one colour (key) is transparent
  unsigned key[3] = {0, 0, 0};

  int maxval() const { return (1 << bits) - 1; }
  // Sample i of the row s.
  unsigned sample(const unsigned char *s, long long i) const {
    if (bits == 8) return s[i];
    if (bits == 16) {
      if (!host_order) return (unsigned)s[2 * i] << 8 | s[2 * i + 1];
      uint16_t v;
      std::memcpy(&v, s + 2 * i, 2);
      return v;
    }
    long long bit = i * bits;
    return (unsigned)(s[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
  }
  // A 1-bit grey picture: its pixels are black or white as they stand.
  bool bilevel() const { return bits == 1 && colours == 1 && palette.empty(); }
};

// Where a reader delivers its picture.
class row_target {
public:
  // The picture's size and layout are known: 0, or -1 (errno set).
  virtual int begin(const raster_layout &layout) = 0;
  // Row y, counted from the top, in the layout given to begin.
  virtual void row(int y, const unsigned char *samples) = 0;
  // n pixels at (x0, y0), (x0 + dx, y0 + dy), ..., their samples packed as
  // a row of n pixels in the layout (a pass of an interlaced picture, a
  // stored row of a turned one).
  virtual void pixels(int x0, int y0, int dx, int dy, int n, const unsigned char *samples) = 0;

protected:
  ~row_target() = default;
};

// Results as for the PNM and BMP readers (READ_*): READ_OK, READ_SHORT
// (the data ended early: the rows delivered are the picture), READ_SYSTEM
// (errno), READ_FORMAT (rc.error set), READ_NOT_IMAGE (the rest of the
// signature does not match).  A picture whose data end before any row was
// delivered is READ_FORMAT.  The signature's first two bytes have been
// read from f.
int png_decode(FILE *f, row_target &target, read_context_s &rc);
int jpeg_decode(FILE *f, row_target &target, read_context_s &rc);
int tiff_decode(FILE *f, int c1, int c2, row_target &target, read_context_s &rc);
// The next page of a TIFF stream whose earlier pages were read from f with
// rc: as tiff_decode, or READ_END when f holds no further page or none was
// begun.
int tiff_next_page(FILE *f, row_target &target, read_context_s &rc);

// Whether strip or tile n of a TIFF's current directory reaches past the
// end of its size bytes: its data were cut off, rather than damaged.
bool tiff_beyond_end(TIFF *tif, uint32_t n, uint64_t size);

// A library's warning, "<format>: <text>" on one line, to rc's sink.
void warn(const read_context_s &rc, const char *format_name, const char *text);

// A byte block from malloc: big pictures fail as "too large", not as an
// exception or a crash.
class byte_block {
public:
  byte_block() = default;
  ~byte_block() { std::free(p_); }
  byte_block(const byte_block &) = delete;
  byte_block &operator=(const byte_block &) = delete;
  // n bytes (the earlier ones kept): false when memory runs out, or when
  // n passes the budget (0: no limit).
  bool resize(size_t n, long long budget = 0) {
    if (budget > 0 && n > (unsigned long long)budget) return false;
    void *q = std::realloc(p_, n ? n : 1);
    if (!q) return false;
    p_ = static_cast<unsigned char *>(q);
    size_ = n;
    return true;
  }
  // n zero bytes, the earlier ones dropped (pages are only touched when
  // written): false when memory runs out, or n passes the budget.
  bool zeroed(size_t n, long long budget = 0) {
    if (budget > 0 && n > (unsigned long long)budget) return false;
    std::free(p_);
    p_ = static_cast<unsigned char *>(zeroed_block(n ? n : 1));
    size_ = p_ ? n : 0;
    return p_ != nullptr;
  }
  unsigned char *data() const { return p_; }
  size_t size() const { return size_; }

private:
  unsigned char *p_ = nullptr;
  size_t size_ = 0;
};

// The error text of a reader: "<format>: <library's message>" on one
// line, composed in a buffer of the calling reader (no allocation: it may
// be called from inside a library's error handler).
const char *format_error(char (&buffer)[256], const char *format_name, const char *text);

} // namespace raster_detail

#endif
