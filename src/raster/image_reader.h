// Purpose: the PNM and BMP parsing shared by the bitmap reader (bitmap_io)
// and the greymap reader (greymap).  The rules of both formats are the same
// for both readers; only what is stored per pixel differs, so there is one
// parser, parameterised on a sink that turns samples into stored values.
//
// A sink provides:
//   static constexpr bool CHECK_MASKS   reject a zero BMP colour mask
//   static constexpr bool INDICES       (optional) a BMP palette index is the
//                                       value; colour BMPs are refused
//   int maxval(int m)                   (optional) a PNM's maxval is known:
//                                       0, or -1 (errno or the sink's error)
//   int alloc(int w, int h)             create the cleared image: 0, or -1 (errno)
//   int width() const
//   int bw(bool black) const            value of a bilevel pixel
//   int grey(long long v, long long maxval) const
//   int rgb(long long r, long long g, long long b, long long maxval) const
//                                       value of a colour sample
//   void bmp1_values(const bmp_palette &, int *v0, int *v1) const
//                                       values of bits 0 and 1 of a 1-bit BMP
//   int alloc(int w, int h)             claim the size: 0, or -1 (errno)
//   int height() const                  the claimed height
//   bool row(int y)                     room for row y: false (errno) on failure
//   void put(int x, int y, int value)   checked store, room made as needed
//   void put_run(int y, int x0, int n, const int *values)
//                                       n pixels from x0 (a multiple of 32)
//   void put_bytes(int y, int i0, const unsigned char *p, int n, int v0, int v1)
//                                       n bytes from byte i0 (a multiple of 4)
//                                       of row y, 8 pixels each, MSB first
//   bool failed() const                 a put could not make room
//   bool stored() const                 any pixel was stored
//   bool empty() const                  the finished image has no pixels
//   int finish(int rows, bool turn)     keep `rows` rows, turn upside down
//                                       when asked: 0, or -1 (errno)
//
// PNM and BMP streams are never sought, so pipes work: headers and plain
// data are read a character at a time, raw rows in blocks.  PNG, JPEG and
// TIFF are decoded by their modules (raster_formats.h) and their samples
// stored through the same sink.
#ifndef LUMARIC_IMAGE_READER_H
#define LUMARIC_IMAGE_READER_H

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/zeroed_block.h"
#include "raster/raster_formats.h"
#include "raster/read_context.h"

namespace raster_detail {

inline constexpr const char *TEXT_PBM = "invalid pbm file";
inline constexpr const char *TEXT_PGM = "invalid pgm file";
inline constexpr const char *TEXT_PPM = "invalid ppm file";
inline constexpr const char *TEXT_BMP = "invalid bmp file";
inline constexpr const char *TEXT_PLANES = "cannot handle bmp planes";
inline constexpr const char *TEXT_BMP16 = "cannot handle bmp 16-bit coding";
inline constexpr const char *TEXT_BMP_INDICES =
    "classes need a palette bmp (8 bits a pixel or fewer)";

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Next character that is neither white space nor inside a "#" comment.
// Vertical tab is not white space here.
inline int fgetc_ws(FILE *f) {
  for (;;) {
    int c = std::getc(f);
    if (c == '#') {
      do c = std::getc(f);
      while (c != '\n' && c != EOF);
      if (c == EOF) return EOF;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return c;
  }
}

// Non-negative decimal number; stray characters before it are skipped.
// -1 at end of file before a digit, or as soon as the value passes 2^31-1.
inline int readnum(FILE *f) {
  int c;
  do {
    c = fgetc_ws(f);
    if (c == EOF) return -1;
  } while (!is_digit(c));
  long long acc = c - '0';
  for (;;) {
    c = std::getc(f);
    if (c == EOF) break;
    if (!is_digit(c)) {
      std::ungetc(c, f);
      break;
    }
    acc = acc * 10 + (c - '0');
    if (acc > 2147483647) return -1;
  }
  return (int)acc;
}

// Byte counting of one BMP image.  bmp_pos counts from the "B" of the
// signature, bmp_count from the last row alignment.  Counters are advanced
// in unsigned arithmetic so that a very long stream cannot overflow them.
struct bmp_stream {
  FILE *f;
  int bmp_pos = 2;
  int bmp_count = 0;

  void advance(unsigned n) {
    bmp_pos = (int)((unsigned)bmp_pos + n);
    bmp_count = (int)((unsigned)bmp_count + n);
  }
  // n (1 to 4) bytes, little-endian, into *p: 0, or 1 at end of file.
  int bmp_readint(int n, uint32_t *p) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      int c = std::getc(f);
      if (c == EOF) return 1;
      v |= (uint32_t)c << (8 * i);
    }
    *p = v;
    advance((unsigned)n);
    return 0;
  }
  // Skip to the next multiple of 4 since the last alignment.
  int bmp_pad() {
    unsigned n = (0u - (unsigned)bmp_count) & 3u;
    for (unsigned i = 0; i < n; i++) {
      if (std::getc(f) == EOF) return 1;
      bmp_pos = (int)((unsigned)bmp_pos + 1u);
    }
    bmp_count = 0;
    return 0;
  }
  // Skip forward to position pos; a position behind is already reached.
  int bmp_forward(int pos) {
    while (bmp_pos < pos) {
      if (std::getc(f) == EOF) return 1;
      advance(1);
    }
    return 0;
  }
};

// The BMP header as read.
struct bmp_info_s {
  uint32_t FileSize, reserved, DataOffset, InfoSize;
  uint32_t w, h, Planes, bits, comp;
  uint32_t ImageSize, XpixelsPerM, YpixelsPerM, ncolors, ColorsImportant;
  uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
  uint32_t ctbits;
  int topdown;
};

// Palette of one BMP read: the sink's value per entry, grown as entries are
// read, and the brightness of entries 0 and 1 (0 when absent).
struct bmp_palette {
  std::vector<int> value;
  unsigned bright[2] = {0, 0};
  int at(uint32_t index) const { return index < value.size() ? value[index] : 0; }
};

// Storage of an image that grows as its rows arrive, so that the memory of a
// read follows the data actually read rather than the size a header claims.
// Room is taken from calloc and doubles when needed; rows the data never
// reaches stay untouched pages.  `rows` is the room, `height` the claim.
struct row_store {
  unsigned char *data = nullptr;
  size_t row_bytes = 0;
  int rows = 0;
  int height = 0;
  long long budget = 0; // the most bytes of room; 0: no limit

  row_store() = default;
  ~row_store() { std::free(data); }
  row_store(const row_store &) = delete;
  row_store &operator=(const row_store &) = delete;

  // The size of a row and the claimed height: false, with errno ENOMEM,
  // when the whole image could not be addressed.
  bool claim(size_t bytes, int h) {
    size_t size;
    row_bytes = bytes;
    height = h;
    if (!__builtin_mul_overflow(bytes, (size_t)h, &size) && size <= (size_t)PTRDIFF_MAX)
      return true;
    errno = ENOMEM;
    return false;
  }
  // Room for rows 0 to n-1 (n <= height): true, or false with errno set.
  bool reserve(int n) {
    if (n <= rows) return true;
    long long want = (long long)rows * 2;
    long long first = (long long)((1u << 20) / (row_bytes ? row_bytes : 1));
    if (want < first) want = first;
    if (want < n) want = n;
    if (want > height) want = height;
    return resize((int)want);
  }
  // Exactly n rows (at least one word): true, or false with errno set.
  // Shrinking keeps the block in place; growing takes a new zeroed block.
  bool resize(int n) {
    size_t size;
    if (__builtin_mul_overflow(row_bytes, (size_t)n, &size) || size > (size_t)PTRDIFF_MAX ||
        (budget > 0 && size > (unsigned long long)budget)) {
      errno = ENOMEM;
      return false;
    }
    if (size < 4) size = 4;
    if (n <= rows && data) {
      void *p = std::realloc(data, size);
      if (!p) return false;
      data = static_cast<unsigned char *>(p);
    } else {
      void *p = zeroed_block(size);
      if (!p) return false;
      if (data) std::memcpy(p, data, row_bytes * (size_t)rows);
      std::free(data);
      data = static_cast<unsigned char *>(p);
    }
    rows = n;
    return true;
  }
  unsigned char *row(int y) const { return data + row_bytes * (size_t)y; }
  unsigned char *release() {
    unsigned char *p = data;
    data = nullptr;
    rows = 0;
    return p;
  }
};

// What every sink of image_read keeps besides its pixels: the width, the
// rows as they arrive, and whether a row's room failed or any pixel was
// stored.  The sinks derive from it.
class stored_rows {
public:
  int width() const { return w_; }
  int height() const { return store_.height; }
  bool failed() const { return failed_; }
  bool stored() const { return stored_; }
  bool empty() const { return w_ == 0 || kept_ == 0; }
  // Room for row y; a failure is also kept for failed().
  bool row(int y) {
    if (store_.reserve(y + 1)) return true;
    failed_ = true;
    return false;
  }

  // The most bytes the rows' room may take (0: no limit).
  void limit_memory(long long bytes) { store_.budget = bytes; }
  // Room for every claimed row at once, when it can be had: its pages are
  // only touched as rows arrive, and rows arriving in any order (the passes
  // of an interlaced picture) then take no growing, whose copies would hold
  // half as much again.  When it cannot be had, room grows as before.
  void reserve_all() {
    int e = errno;
    store_.reserve(store_.height);
    errno = e;
  }

protected:
  // The width and the claimed height, rows of row_bytes each: 0, or -1.
  int claim(int w, size_t row_bytes, int h) {
    w_ = w;
    return store_.claim(row_bytes, h) ? 0 : -1;
  }

  int w_ = 0, kept_ = 0;
  row_store store_;
  bool failed_ = false, stored_ = false;
};

// The claimed size, checked against the pixel limit, and against the
// sink's own (MAX_PIXELS, refused with its TOO_LARGE text) when it has one:
// 0, -1 or -2.
template <class Sink> int read_begin(Sink &sink, int w, int h, read_context_s &rc) {
  char text[128];
  if ((long long)w * h > rc.max_pixels) {
    std::snprintf(text, sizeof text, "image of %d x %d pixels exceeds --max-pixels %lld", w, h,
                  rc.max_pixels);
    rc.error = text;
    return -2;
  }
  if constexpr (requires { Sink::MAX_PIXELS; }) {
    if ((long long)w * h > Sink::MAX_PIXELS) {
      std::snprintf(text, sizeof text, Sink::TOO_LARGE, w, h, Sink::MAX_PIXELS);
      rc.error = text;
      return -2;
    }
  }
  sink.limit_memory(rc.max_memory);
  return sink.alloc(w, h);
}

// Room for the rows that the rest of a regular file can hold, file_row
// bytes each (one more for a partial row), made at once so that a big image
// read from a file takes no growing; nothing for other streams, or for a
// claim that the file cannot hold anyway.  false (errno) on failure.
template <class Sink> bool reserve_from_file(FILE *f, Sink &sink, long long file_row) {
  struct stat st;
  int fd = fileno(f);
  long pos = fd < 0 ? -1 : std::ftell(f);
  if (pos < 0 || fstat(fd, &st) || !S_ISREG(st.st_mode) || file_row <= 0) return true;
  long long rows = ((long long)st.st_size - pos) / file_row + 1;
  if (rows > sink.height()) rows = sink.height();
  return rows <= 0 || sink.row((int)rows - 1);
}

// Cut a partly read image to `rows` rows and orient it: 1, or -1.
template <class Sink> int read_premature(Sink &sink, int rows, bool turn) {
  return sink.finish(rows, turn) ? -1 : 1;
}

// ---- Block reading ------------------------------------------------------

inline constexpr int BLOCK_PIXELS = 4096; // a multiple of 32: whole bitmap words

// One row of w pixels of bpp bits each (at most 48), read in blocks.
// store(x0, n, p, got) receives each block: its first pixel x0, the number n
// of its pixels that arrived whole, its bytes p and their count got.  false
// when the input ended inside the row; *bytes counts what was consumed.
template <class Store> bool read_row_blocks(FILE *f, int w, int bpp, size_t *bytes, Store store) {
  unsigned char buf[BLOCK_PIXELS * 6];
  for (int x0 = 0; x0 < w; x0 += BLOCK_PIXELS) {
    int n = w - x0 < BLOCK_PIXELS ? w - x0 : BLOCK_PIXELS;
    size_t want = ((size_t)n * (size_t)bpp + 7) / 8;
    size_t got = std::fread(buf, 1, want, f);
    *bytes += got;
    long long whole = (long long)(got * 8 / (size_t)bpp);
    store(x0, whole < n ? (int)whole : n, buf, got);
    if (got < want) return false;
  }
  return true;
}

// Pixels of a block turned into values by value(p, i) and stored.
template <class Sink, class Value> auto store_values(Sink &sink, int y, Value value) {
  return [&sink, y, value](int x0, int n, const unsigned char *p, size_t) {
    int values[BLOCK_PIXELS];
    for (int i = 0; i < n; i++) values[i] = value(p, i);
    sink.put_run(y, x0, n, values);
  };
}

// Bytes of a block stored as they are, 8 pixels each.
template <class Sink> auto store_bytes(Sink &sink, int y, int v0, int v1) {
  return [&sink, y, v0, v1](int x0, int, const unsigned char *p, size_t got) {
    sink.put_bytes(y, x0 / 8, p, (int)got, v0, v1);
  };
}

// ---- PNM ----------------------------------------------------------------

// One raw row ("P4", "P5", "P6"): false at a premature end.  Samples are
// one byte, or two (MSB first) when maxval > 255.
template <class Sink> bool pnm_raw_row(FILE *f, int kind, int maxval, int y, Sink &sink) {
  int w = sink.width();
  size_t bytes = 0;
  if (kind == 4)
    return read_row_blocks(f, w, 1, &bytes, store_bytes(sink, y, sink.bw(false), sink.bw(true)));
  const int s = maxval > 255 ? 2 : 1;
  auto sample = [s](const unsigned char *p) {
    return s == 1 ? (long long)p[0] : (long long)p[0] << 8 | p[1];
  };
  if (kind == 5)
    return read_row_blocks(f, w, 8 * s, &bytes,
                           store_values(sink, y, [&](const unsigned char *p, int i) {
                             return sink.grey(sample(p + s * i), maxval);
                           }));
  return read_row_blocks(f, w, 24 * s, &bytes,
                         store_values(sink, y, [&](const unsigned char *p, int i) {
                           const unsigned char *q = p + 3 * s * i;
                           return sink.rgb(sample(q), sample(q + s), sample(q + 2 * s), maxval);
                         }));
}

// The rows y0 .. h - 1 of a raw PBM ("P4") whose rows take at most
// PBM_CHUNK bytes, read many at a time: each row's bytes are stored as
// pnm_raw_row stores them, and an end inside the data keeps the rows
// reached, the last one in part, as pnm_raw_row does.  Never reads past
// the image: another may follow in the stream.
inline constexpr size_t PBM_CHUNK = 1 << 16;
template <class Sink> int pbm_raw_rows(FILE *f, int h, Sink &sink) {
  const size_t row = ((size_t)sink.width() + 7) / 8;
  const size_t rows = PBM_CHUNK / row;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[row * rows]);
  if (!buf) {
    errno = ENOMEM;
    return -1;
  }
  const int v0 = sink.bw(false), v1 = sink.bw(true);
  for (int y = 0; y < h;) {
    const size_t want = row * (size_t)std::min<long long>((long long)rows, h - y);
    const size_t got = std::fread(buf.get(), 1, want, f);
    for (size_t k = 0; k + row <= got; k += row, y++) {
      if (!sink.row(y)) return -1;
      sink.put_bytes(y, 0, buf.get() + k, (int)row, v0, v1);
    }
    if (got < want) {
      if (!sink.row(y)) return -1;
      sink.put_bytes(y, 0, buf.get() + got / row * row, (int)(got % row), v0, v1);
      return read_premature(sink, y + 1, true);
    }
  }
  return sink.finish(h, true);
}

// One plain row ("P1", "P2", "P3"): false at a premature end.
template <class Sink> bool pnm_plain_row(FILE *f, int kind, int y, int maxval, Sink &sink) {
  int w = sink.width();
  for (int x = 0; x < w; x++) {
    switch (kind) {
    case 1: {
      int c;
      do {
        c = fgetc_ws(f);
        if (c == EOF) return false;
      } while (c != '0' && c != '1');
      sink.put(x, y, sink.bw(c == '1'));
      break;
    }
    case 2: {
      int v = readnum(f);
      if (v < 0) return false;
      sink.put(x, y, sink.grey(v, maxval));
      break;
    }
    default: { // 3
      long long v[3];
      for (int k = 0; k < 3; k++) {
        v[k] = readnum(f);
        if (v[k] < 0) return false;
      }
      sink.put(x, y, sink.rgb(v[0], v[1], v[2], maxval));
      break;
    }
    }
  }
  return true;
}

// PNM image of kind 1 to 6, after its signature.
template <class Sink> int pnm_read(FILE *f, int kind, Sink &sink, read_context_s &rc) {
  static constexpr const char *texts[3] = {TEXT_PBM, TEXT_PGM, TEXT_PPM};
  const char *text = texts[(kind - 1) % 3];
  int w = readnum(f);
  int h = readnum(f);
  if (w < 0 || h < 0) {
    rc.error = text;
    return -2;
  }
  if (int r = read_begin(sink, w, h, rc)) return r;
  int maxval = 1;
  if (kind != 1 && kind != 4) {
    maxval = readnum(f);
    if (maxval <= 0) {
      rc.error = text;
      return -2;
    }
  }
  if (kind >= 4 && std::getc(f) == EOF) {
    rc.error = text;
    return -2;
  }
  // A sink whose storage follows the samples' size makes it now.
  if constexpr (requires { sink.maxval(maxval); })
    if (sink.maxval(maxval)) return -1;
  // Raw rows have their size; a plain row takes at least a byte a pixel.
  const int bpp[7] = {0, 8, 8, 24, 1, maxval > 255 ? 16 : 8, maxval > 255 ? 48 : 24};
  if (!reserve_from_file(f, sink, ((long long)w * bpp[kind] + 7) / 8)) return -1;
  if (kind == 4 && w > 0 && ((size_t)w + 7) / 8 <= PBM_CHUNK) return pbm_raw_rows(f, h, sink);
  // Rows of width 0 consume nothing: a huge claimed height costs no time.
  for (int y = 0; w > 0 && y < h; y++) {
    if (!sink.row(y)) return -1;
    bool whole =
        kind >= 4 ? pnm_raw_row(f, kind, maxval, y, sink) : pnm_plain_row(f, kind, y, maxval, sink);
    if (!whole) return read_premature(sink, y + 1, true);
  }
  return sink.finish(h, true);
}

// ---- BMP ----------------------------------------------------------------

// Masked colour component, shifted down to bit 0 (a zero mask gives 0).
inline long long bmp_component(uint32_t p, uint32_t mask) {
  return mask ? (long long)((p & mask) >> __builtin_ctz(mask)) : 0;
}

// One uncompressed row (comp 0 or 3), read in blocks: false at a premature
// end.  The bytes consumed are counted for the row's padding.
template <class Sink>
bool bmp_row(bmp_stream &s, const bmp_info_s &info, const bmp_palette &pal, int y, Sink &sink) {
  const int w = sink.width(), bits = (int)info.bits;
  size_t bytes = 0;
  bool whole;
  if (info.comp == 3) {
    whole = read_row_blocks(
        s.f, w, 32, &bytes, store_values(sink, y, [&](const unsigned char *p, int i) {
          const unsigned char *q = p + 4 * i;
          uint32_t c =
              (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24;
          return sink.rgb(bmp_component(c, info.RedMask), bmp_component(c, info.GreenMask),
                          bmp_component(c, info.BlueMask), 255);
        }));
  } else if (bits == 1) {
    int v0, v1;
    sink.bmp1_values(pal, &v0, &v1);
    whole = read_row_blocks(s.f, w, 1, &bytes, store_bytes(sink, y, v0, v1));
  } else if (bits <= 8) {
    // A bit stream per row, each pixel the next `bits` bits, MSB first.
    const uint32_t mask = (1u << bits) - 1;
    whole = read_row_blocks(
        s.f, w, bits, &bytes, store_values(sink, y, [&](const unsigned char *p, int i) {
          size_t bit = (size_t)i * (size_t)bits, k = bit / 8, end = bit % 8 + (size_t)bits;
          uint32_t window = (uint32_t)p[k] << 8 | (end > 8 ? p[k + 1] : 0u);
          return pal.at(window >> (16 - end) & mask);
        }));
  } else { // 24 or 32 bits: blue, green, red (, unused)
    const int step = bits / 8;
    whole = read_row_blocks(s.f, w, bits, &bytes,
                            store_values(sink, y, [&](const unsigned char *p, int i) {
                              const unsigned char *q = p + step * i;
                              return sink.rgb(q[2], q[1], q[0], 255);
                            }));
  }
  s.advance((unsigned)bytes);
  return whole;
}

// Run-length data (RLE8 or RLE4): 0, 1 or -1.  Positions are kept in
// 64 bits: displacements may push them far outside without overflowing.
template <class Sink>
int bmp_rle(bmp_stream &s, const bmp_info_s &info, const bmp_palette &pal, Sink &sink) {
  const bool rle8 = info.comp == 1;
  const long long w = sink.width(), h = (long long)info.h;
  long long x = 0, y = 0;
  int keep = 0; // rows to keep on a premature end: 1 + highest row visited

  // Before each pixel of a wrapping run: false when the run ends.
  auto wrap = [&]() {
    if (x >= w) {
      x = 0;
      y++;
      if (w == 0 || y >= h) return false;
    }
    return y < h;
  };
  auto place = [&](int value) {
    sink.put((int)x, (int)y, value);
    keep = (int)y + 1;
    x++;
  };

  for (;;) {
    uint32_t first, second, c = 0;
    if (s.bmp_readint(1, &first) || s.bmp_readint(1, &second))
      return read_premature(sink, keep, info.topdown);
    if (first > 0) {
      if (rle8) {
        int value = pal.at(second);
        for (uint32_t i = 0; i < first && wrap(); i++) place(value);
      } else {
        // Encoded RLE4 runs stop at the end of the row.
        for (uint32_t i = 0; i < first && x < w && y < h; i++)
          place(pal.at(i & 1 ? second & 15 : second >> 4));
      }
    } else if (second == 0) { // end of line
      x = 0;
      y++;
    } else if (second == 1) { // end of image
      return 0;
    } else if (second == 2) { // displacement
      uint32_t dx, dy;
      if (s.bmp_readint(1, &dx) || s.bmp_readint(1, &dy))
        return read_premature(sink, keep, info.topdown);
      x += dx;
      y += dy;
    } else { // absolute run of `second` pixels
      for (uint32_t i = 0; i < second && wrap(); i++) {
        if ((rle8 || !(i & 1)) && s.bmp_readint(1, &c))
          return read_premature(sink, keep, info.topdown);
        place(pal.at(rle8 ? c : i & 1 ? c & 15 : c >> 4));
      }
      // Absolute data is padded to an even number of bytes.
      bool pad = rle8 ? (second & 1) != 0 : ((second + 1) & 2) != 0;
      if (pad && s.bmp_readint(1, &c)) return read_premature(sink, keep, info.topdown);
    }
  }
}

// BMP image, after its "BM" signature.
template <class Sink> int bmp_read(FILE *f, Sink &sink, read_context_s &rc) {
  bmp_stream s{f};
  bmp_info_s info{};
  auto fail = [&](const char *text) {
    rc.error = text;
    return -2;
  };

  if (s.bmp_readint(4, &info.FileSize) || s.bmp_readint(4, &info.reserved) ||
      s.bmp_readint(4, &info.DataOffset) || s.bmp_readint(4, &info.InfoSize))
    return fail(TEXT_BMP);
  const uint32_t is = info.InfoSize;
  if (is == 40 || is == 64 || is == 108 || is == 124) {
    if (s.bmp_readint(4, &info.w) || s.bmp_readint(4, &info.h) || s.bmp_readint(2, &info.Planes) ||
        s.bmp_readint(2, &info.bits) || s.bmp_readint(4, &info.comp) ||
        s.bmp_readint(4, &info.ImageSize) || s.bmp_readint(4, &info.XpixelsPerM) ||
        s.bmp_readint(4, &info.YpixelsPerM) || s.bmp_readint(4, &info.ncolors) ||
        s.bmp_readint(4, &info.ColorsImportant))
      return fail(TEXT_BMP);
    if (is >= 108 && (s.bmp_readint(4, &info.RedMask) || s.bmp_readint(4, &info.GreenMask) ||
                      s.bmp_readint(4, &info.BlueMask) || s.bmp_readint(4, &info.AlphaMask)))
      return fail(TEXT_BMP);
    if ((int32_t)info.w < 0) return fail(TEXT_BMP);
    if ((int32_t)info.h < 0) { // rows stored top row first
      info.topdown = 1;
      info.h = 0u - info.h;
      if ((int32_t)info.h < 0) return fail(TEXT_BMP);
    }
    if ((info.comp == 3 && is < 108) || info.comp > 3) return fail(TEXT_BMP);
    info.ctbits = 32;
  } else if (is == 12) { // OS/2 form
    if (s.bmp_readint(2, &info.w) || s.bmp_readint(2, &info.h) || s.bmp_readint(2, &info.Planes) ||
        s.bmp_readint(2, &info.bits))
      return fail(TEXT_BMP);
    info.ctbits = 24;
  } else {
    return fail(TEXT_BMP);
  }
  if (info.bits > 32) return fail(TEXT_BMP);
  if (s.bmp_forward((int)(14 + is))) return fail(TEXT_BMP);
  if (info.Planes != 1) return fail(TEXT_PLANES);

  bmp_palette pal;
  if (info.bits <= 8) {
    if (info.ncolors == 0) info.ncolors = 1u << info.bits;
    for (uint32_t i = 0; i < info.ncolors; i++) {
      uint32_t c;
      if (s.bmp_readint((int)info.ctbits / 8, &c)) return fail(TEXT_BMP);
      unsigned bright = (c & 0xff) + (c >> 8 & 0xff) + (c >> 16 & 0xff);
      if (i < 2) pal.bright[i] = bright;
      pal.value.push_back(sink.rgb(c >> 16 & 0xff, c >> 8 & 0xff, c & 0xff, 255));
    }
  }
  // A sink of palette indices (a classified raster) takes each index as
  // its value, within the palette or not, and no colour pixels.
  if constexpr (requires { Sink::INDICES; }) {
    if (info.bits > 8) return fail(TEXT_BMP_INDICES);
    pal.value.resize((size_t)1 << info.bits);
    for (size_t i = 0; i < pal.value.size(); i++) pal.value[i] = (int)i;
  }
  if (is != 12 && s.bmp_forward((int)info.DataOffset)) return fail(TEXT_BMP);

  if (int r = read_begin(sink, (int)info.w, (int)info.h, rc)) return r;

  const uint32_t comp = info.comp, bits = info.bits;
  if (comp == 0 && bits == 16) return fail(TEXT_BMP16);
  if ((comp == 1 && bits == 8) || (comp == 2 && bits == 4)) {
    int r = bmp_rle(s, info, pal, sink);
    if (sink.failed()) return -1;
    if (r != 0) return r;
  } else if ((comp == 0 && (bits == 1 || (bits >= 2 && bits <= 8) || bits == 24 || bits == 32)) ||
             (comp == 3 && bits == 32)) {
    if (comp == 3 && Sink::CHECK_MASKS && (!info.RedMask || !info.GreenMask || !info.BlueMask))
      return fail(TEXT_BMP);
    if (!reserve_from_file(s.f, sink, ((long long)info.w * bits + 31) / 32 * 4)) return -1;
    // Rows of width 0 consume nothing: a huge claimed height costs no time.
    for (int y = 0; info.w > 0 && y < (int)info.h; y++) {
      if (!sink.row(y)) return -1;
      s.bmp_count = 0;
      if (!bmp_row(s, info, pal, y, sink)) return read_premature(sink, y + 1, info.topdown);
      if (s.bmp_pad()) return fail(TEXT_BMP);
    }
  } else {
    return fail(TEXT_BMP);
  }
  s.bmp_forward((int)info.FileSize); // a short file is no error here
  return sink.finish((int)info.h, info.topdown);
}

// ---- Decoded formats ------------------------------------------------------

// Turns the rows of a decoded picture into the sink's values.  An opaque
// pixel follows the PNM rules: 1-bit grey maps directly, grey is compared
// as a "P5" sample and colour as a "P6" channel sum, each at the picture's
// own precision.  A transparent pixel is the background colour (0xRRGGBB);
// a partly transparent one is composited onto it first.
template <class Sink> class sink_rows final : public row_target {
public:
  sink_rows(Sink &sink, read_context_s &rc) : sink_(sink), rc_(rc) {
    for (int k = 0; k < 3; k++) bg_[k] = (unsigned)rc.background >> (16 - 8 * k) & 0xffu;
    bg_grey_ = bg_[0] == bg_[1] && bg_[1] == bg_[2];
    bg_value_ = bg_grey_ ? sink.grey(bg_[0], 255) : sink.rgb(bg_[0], bg_[1], bg_[2], 255);
  }

  // A size beyond the pixel limit fails here and is reported as such
  // whatever the decoder makes of the failure.
  int begin(const raster_layout &layout) override {
    l_ = &layout;
    int r = read_begin(sink_, layout.width, layout.height, rc_);
    if (r == -2) refused_ = rc_.error;
    if (r == 0) sink_.reserve_all();
    return r ? -1 : 0;
  }
  // The pixel limit's text when the size was refused, else empty.
  const std::string &refused() const { return refused_; }

  void row(int y, const unsigned char *s) override {
    const raster_layout &l = *l_;
    if (!arrived(y)) return;
    if (l.bilevel() && l.samples == 1 && !l.has_key) return bilevel_row(y, s);
    // 8-bit RGB as it stands, where the sink takes such rows whole
    if constexpr (requires { sink_.put_rgb8_row(y, s); })
      if (l.bits == 8 && l.colours == 3 && l.samples == 3 && !l.alpha && !l.has_key &&
          !l.min_is_white && l.palette.empty())
        return sink_.put_rgb8_row(y, s);
    for (int x = 0; x < l.width; x++) sink_.put(x, y, pixel(s, x));
  }
  void pixels(int x0, int y0, int dx, int dy, int n, const unsigned char *s) override {
    for (int k = 0; k < n; k++) {
      const int y = y0 + k * dy;
      if (!arrived(y)) return;
      sink_.put(x0 + k * dx, y, pixel(s, k));
    }
  }
  // 1 + the lowest row (the highest y) that received pixels.
  int rows() const { return rows_; }

private:
  // Room for row y: false when it cannot be made.
  bool arrived(int y) {
    if (!sink_.row(y)) return false;
    if (y >= rows_) rows_ = y + 1;
    return true;
  }

  unsigned sample(const unsigned char *s, long long i) const { return l_->sample(s, i); }

  // Whole bytes go into the row as a "P4" row does; the bits past the
  // width are made white first.
  void bilevel_row(int y, const unsigned char *s) {
    const bool one_black = l_->min_is_white;
    const int w = l_->width, bytes = (int)(((long long)w + 7) / 8);
    bytes_.assign(s, s + bytes);
    if (w & 7) {
      unsigned pad = 0xffu >> (w & 7);
      bytes_.back() = (unsigned char)(one_black ? bytes_.back() & ~pad : bytes_.back() | pad);
    }
    sink_.put_bytes(y, 0, bytes_.data(), bytes, sink_.bw(!one_black), sink_.bw(one_black));
  }

  int pixel(const unsigned char *s, int x) const {
    const raster_layout &l = *l_;
    const long long first = (long long)x * l.samples;
    unsigned c[3] = {0, 0, 0}, a, m;
    if (!l.palette.empty()) {
      unsigned i = sample(s, first);
      palette_entry e = i < l.palette.size() ? l.palette[i] : palette_entry{0, 0, 0, 0xffff};
      m = (unsigned)l.palette_max;
      c[0] = e.r, c[1] = e.g, c[2] = e.b;
      a = e.a > m ? m : e.a;
    } else {
      m = (unsigned)l.maxval();
      for (int k = 0; k < 3 && k < l.colours; k++) c[k] = sample(s, first + k);
      a = l.alpha ? sample(s, first + l.colours) : m;
      if (l.has_key && c[0] == l.key[0] &&
          (l.colours == 1 || (c[1] == l.key[1] && c[2] == l.key[2])))
        a = 0;
      if (l.min_is_white) c[0] = m - c[0];
      if (l.colours == 1) c[1] = c[2] = c[0];
      if (l.colours == 4) { // each colour is what its ink and the black ink leave
        const unsigned long long k =
            l.inverted_ink ? sample(s, first + 3) : m - sample(s, first + 3);
        for (int i = 0; i < 3; i++)
          c[i] = (unsigned)(((l.inverted_ink ? c[i] : m - c[i]) * k + m / 2) / m);
      }
    }
    const bool grey = l.colours == 1 && l.palette.empty();
    if (a >= m) {
      if (grey) return l.bits == 1 ? sink_.bw(c[0] == 0) : sink_.grey(c[0], m);
      return sink_.rgb(c[0], c[1], c[2], m);
    }
    if (a == 0) return bg_value_;
    // Rounded to the nearest sample, with the background at this precision.
    long long out[3];
    for (int k = 0; k < 3; k++) {
      long long b = ((long long)bg_[k] * m + 127) / 255, rest = b * (m - a);
      out[k] =
          l.premultiplied ? c[k] + (rest + m / 2) / m : ((long long)c[k] * a + rest + m / 2) / m;
      if (out[k] > m) out[k] = m;
    }
    if (grey && bg_grey_) return sink_.grey(out[2], m);
    return sink_.rgb(out[0], out[1], out[2], m);
  }

  Sink &sink_;
  read_context_s &rc_;
  std::string refused_;
  int rows_ = 0;
  std::vector<unsigned char> bytes_; // a bilevel row being stored
  const raster_layout *l_ = nullptr;
  unsigned bg_[3];
  bool bg_grey_;
  int bg_value_;
};

// A decoded picture's result: rows arrive top row first, so it is turned
// upside down as a PNM image is; one cut short keeps the rows that arrived.
template <class Sink>
int decoded(int r, Sink &sink, const sink_rows<Sink> &rows, read_context_s &rc) {
  if (!rows.refused().empty()) {
    rc.error = rows.refused();
    return -2;
  }
  if (r != 0 && r != 1) return r;
  if (sink.failed()) return -1;
  if (r == 1) return read_premature(sink, rows.rows(), true);
  return sink.finish(sink.height(), true);
}

// ---- Entry --------------------------------------------------------------

// The formats by their first two bytes (after white space): the signature,
// the name, the decoder, which reads the rest of the image after them.  A
// new format is one more row.
template <class Sink> struct image_format {
  const char *name;
  bool (*signature)(int c1, int c2);
  int (*decode)(FILE *f, int c1, int c2, Sink &sink, sink_rows<Sink> &rows, read_context_s &rc);
};

template <class Sink>
inline constexpr image_format<Sink> image_formats[] = {
    {"pnm", [](int c1, int c2) { return c1 == 'P' && c2 >= '1' && c2 <= '6'; },
     [](FILE *f, int, int c2, Sink &sink, sink_rows<Sink> &, read_context_s &rc) {
       return pnm_read(f, c2 - '0', sink, rc);
     }},
    {"bmp", [](int c1, int c2) { return c1 == 'B' && c2 == 'M'; },
     [](FILE *f, int, int, Sink &sink, sink_rows<Sink> &, read_context_s &rc) {
       return bmp_read(f, sink, rc);
     }},
    {"png", [](int c1, int c2) { return c1 == 0x89 && c2 == 'P'; },
     [](FILE *f, int, int, Sink &sink, sink_rows<Sink> &rows, read_context_s &rc) {
       return decoded(png_decode(f, rows, rc), sink, rows, rc);
     }},
    {"jpeg", [](int c1, int c2) { return c1 == 0xff && c2 == 0xd8; },
     [](FILE *f, int, int, Sink &sink, sink_rows<Sink> &rows, read_context_s &rc) {
       return decoded(jpeg_decode(f, rows, rc), sink, rows, rc);
     }},
    {"tiff", [](int c1, int c2) { return (c1 == 'I' && c2 == 'I') || (c1 == 'M' && c2 == 'M'); },
     [](FILE *f, int c1, int c2, Sink &sink, sink_rows<Sink> &rows, read_context_s &rc) {
       return decoded(tiff_decode(f, c1, c2, rows, rc), sink, rows, rc);
     }},
};

template <class Sink> int image_read_any(FILE *f, Sink &sink, read_context_s &rc) {
  sink_rows<Sink> rows(sink, rc);
  int r = tiff_next_page(f, rows, rc);
  if (r != -3) return decoded(r, sink, rows, rc);
  int c1 = fgetc_ws(f);
  if (c1 == EOF) return -3;
  int c2 = std::getc(f);
  for (const image_format<Sink> &format : image_formats<Sink>)
    if (format.signature(c1, c2)) return format.decode(f, c1, c2, sink, rows, rc);
  return -4;
}

// One image from f through sink, with rc's limits: its status, READ_* (a
// format error's text as the message, rc.nodata set).  Character input
// cannot tell a failing read from the end of the input; the stream's error
// flag can, and a read that failed (an input that is a directory, an I/O
// error) is a system error with its errno, not an empty file or a
// premature end.
template <class Sink> status_t image_read(FILE *f, Sink &sink, read_context_s &rc) {
  rc.error.clear();
  int r = image_read_any(f, sink, rc);
  rc.nodata = r == 1 && !sink.stored() && !sink.empty();
  if (r != 0 && r != -1 && std::ferror(f)) {
    if (errno == 0) errno = EIO;
    r = -1;
  }
  status_t st;
  st.code = r;
  if (r == -2) st.message = rc.error;
  return st;
}

// image_read, then take() when an image was read; exhausted memory is a
// system error (ENOMEM), not an exception.
template <class Sink, class Take>
status_t image_read_into(FILE *f, Sink &sink, read_context_s &rc, Take take) {
  try {
    status_t st = image_read(f, sink, rc);
    if (st.code == READ_OK || st.code == READ_SHORT) take();
    return st;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return status_t{READ_SYSTEM, {}};
  }
}

// ---- Debug pictures -----------------------------------------------------

// Text picture of a w x h raster: at most 79 columns, rows from the top;
// block(x0, x1, y0, y1) gives the character of the block [x0,x1) x [y0,y1).
template <class Block> void text_picture(FILE *f, long long w, long long h, Block block) {
  long long sw = w < 79 ? w : 79;
  long long sh = w < 79 ? h : h * sw * 44 / (79 * w);
  for (long long yy = sh - 1; yy >= 0; yy--) {
    for (long long xx = 0; xx < sw; xx++)
      std::putc(block(xx * w / sw, (xx + 1) * w / sw, yy * h / sh, (yy + 1) * h / sh), f);
    std::putc('\n', f);
  }
}

} // namespace raster_detail

#endif
