// Purpose: the PNM and BMP parsing shared by the bitmap reader (bitmap_io)
// and the greymap reader (greymap).  The rules of both formats are the same
// for both readers; only what is stored per pixel differs, so there is one
// parser, parameterised on a sink that turns samples into stored values.
//
// A sink provides:
//   static constexpr bool CHECK_MASKS   reject a zero BMP colour mask
//   int alloc(int w, int h)             create the cleared image: 0, or -1 (errno)
//   int width() const
//   int bw(bool black) const            value of a bilevel pixel
//   int grey(long long v, long long maxval) const
//   int rgb(long long r, long long g, long long b, long long maxval) const
//                                       value of a colour sample
//   void bmp1_values(const bmp_palette &, int *v0, int *v1) const
//                                       values of bits 0 and 1 of a 1-bit BMP
//   void put(int x, int y, int value)   checked store
//   void put_byte(int y, int i, unsigned c, int v0, int v1)
//                                       byte i of row y, 8 pixels, MSB first
//   int set_height(int h)               cut to h rows: 0, or -1 (errno)
//   void reverse()                      turn upside down
//
// PNM and BMP streams are read one byte at a time and never sought, so
// pipes work.  PNG, JPEG and TIFF are decoded by their modules
// (raster_formats.h) and their samples stored through the same sink.
#ifndef LUMARIC_IMAGE_READER_H
#define LUMARIC_IMAGE_READER_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster_formats.h"

namespace raster_detail {

inline constexpr const char *TEXT_PBM = "invalid pbm file";
inline constexpr const char *TEXT_PGM = "invalid pgm file";
inline constexpr const char *TEXT_PPM = "invalid ppm file";
inline constexpr const char *TEXT_BMP = "invalid bmp file";
inline constexpr const char *TEXT_PLANES = "cannot handle bmp planes";
inline constexpr const char *TEXT_BMP16 = "cannot handle bmp 16-bit coding";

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

// Cut a partly read image to `rows` rows and orient it: 1, or -1.
template <class Sink> int read_premature(Sink &sink, int rows, bool turn) {
  if (sink.set_height(rows)) return -1;
  if (turn) sink.reverse();
  return 1;
}

// ---- PNM ----------------------------------------------------------------

// Sample of "P5"/"P6": one byte, or two (MSB first) when maxval > 255.
inline long long pnm_sample(FILE *f, int maxval) {
  int c = std::getc(f);
  if (c == EOF || maxval <= 255) return c;
  int d = std::getc(f);
  if (d == EOF) return EOF;
  return (long long)c << 8 | d;
}

// One row of a PNM image: false at a premature end.
template <class Sink> bool pnm_row(FILE *f, int kind, int maxval, int y, Sink &sink) {
  int w = sink.width();
  if (kind == 4) {
    int bytes = (int)(((long long)w + 7) / 8);
    for (int i = 0; i < bytes; i++) {
      int c = std::getc(f);
      if (c == EOF) return false;
      sink.put_byte(y, i, (unsigned)c, sink.bw(false), sink.bw(true));
    }
    return true;
  }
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
    case 3: {
      long long v[3];
      for (int k = 0; k < 3; k++) {
        v[k] = readnum(f);
        if (v[k] < 0) return false;
      }
      sink.put(x, y, sink.rgb(v[0], v[1], v[2], maxval));
      break;
    }
    case 5: {
      long long v = pnm_sample(f, maxval);
      if (v < 0) return false;
      sink.put(x, y, sink.grey(v, maxval));
      break;
    }
    default: { // 6
      long long v[3];
      for (int k = 0; k < 3; k++) {
        v[k] = pnm_sample(f, maxval);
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
template <class Sink> int pnm_read(FILE *f, int kind, Sink &sink, const char *&error) {
  static constexpr const char *texts[3] = {TEXT_PBM, TEXT_PGM, TEXT_PPM};
  const char *text = texts[(kind - 1) % 3];
  int w = readnum(f);
  int h = readnum(f);
  if (w < 0 || h < 0) {
    error = text;
    return -2;
  }
  if (sink.alloc(w, h)) return -1;
  int maxval = 1;
  if (kind != 1 && kind != 4) {
    maxval = readnum(f);
    if (maxval <= 0) {
      error = text;
      return -2;
    }
  }
  if (kind >= 4 && std::getc(f) == EOF) {
    error = text;
    return -2;
  }
  // Rows of width 0 consume nothing: a huge claimed height costs no time.
  for (int y = 0; w > 0 && y < h; y++)
    if (!pnm_row(f, kind, maxval, y, sink)) return read_premature(sink, y + 1, true);
  sink.reverse();
  return 0;
}

// ---- BMP ----------------------------------------------------------------

// Masked colour component, shifted down to bit 0 (a zero mask gives 0).
inline long long bmp_component(uint32_t p, uint32_t mask) {
  return mask ? (long long)((p & mask) >> __builtin_ctz(mask)) : 0;
}

// One uncompressed row (comp 0 or 3): false at a premature end.
template <class Sink>
bool bmp_row(bmp_stream &s, const bmp_info_s &info, const bmp_palette &pal, int y, Sink &sink) {
  int w = sink.width();
  uint32_t c;
  if (info.comp == 3) {
    for (int x = 0; x < w; x++) {
      if (s.bmp_readint(4, &c)) return false;
      sink.put(x, y,
               sink.rgb(bmp_component(c, info.RedMask), bmp_component(c, info.GreenMask),
                        bmp_component(c, info.BlueMask), 255));
    }
  } else if (info.bits == 1) {
    int v0, v1;
    sink.bmp1_values(pal, &v0, &v1);
    int bytes = (int)(((long long)w + 7) / 8);
    for (int i = 0; i < bytes; i++) {
      if (s.bmp_readint(1, &c)) return false;
      sink.put_byte(y, i, c, v0, v1);
    }
  } else if (info.bits <= 8) {
    // A bit stream per row, each pixel the next `bits` bits, MSB first.
    uint32_t buf = 0, mask = (1u << info.bits) - 1;
    int nbits = 0;
    for (int x = 0; x < w; x++) {
      while (nbits < (int)info.bits) {
        if (s.bmp_readint(1, &c)) return false;
        buf = buf << 8 | c;
        nbits += 8;
      }
      nbits -= (int)info.bits;
      sink.put(x, y, pal.at(buf >> nbits & mask));
    }
  } else { // 24 or 32 bits: blue, green, red (, unused)
    for (int x = 0; x < w; x++) {
      if (s.bmp_readint((int)info.bits / 8, &c)) return false;
      sink.put(x, y, sink.rgb(c >> 16 & 0xff, c >> 8 & 0xff, c & 0xff, 255));
    }
  }
  return true;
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
template <class Sink> int bmp_read(FILE *f, Sink &sink, const char *&error) {
  error = nullptr;
  bmp_stream s{f};
  bmp_info_s info{};
  auto fail = [&](const char *text) {
    error = text;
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
  if (is != 12 && s.bmp_forward((int)info.DataOffset)) return fail(TEXT_BMP);

  if (sink.alloc((int)info.w, (int)info.h)) return -1;

  const uint32_t comp = info.comp, bits = info.bits;
  if (comp == 0 && bits == 16) return fail(TEXT_BMP16);
  if ((comp == 1 && bits == 8) || (comp == 2 && bits == 4)) {
    int r = bmp_rle(s, info, pal, sink);
    if (r != 0) return r;
  } else if ((comp == 0 && (bits == 1 || (bits >= 2 && bits <= 8) || bits == 24 || bits == 32)) ||
             (comp == 3 && bits == 32)) {
    if (comp == 3 && Sink::CHECK_MASKS && (!info.RedMask || !info.GreenMask || !info.BlueMask))
      return fail(TEXT_BMP);
    // Rows of width 0 consume nothing: a huge claimed height costs no time.
    for (int y = 0; info.w > 0 && y < (int)info.h; y++) {
      s.bmp_count = 0;
      if (!bmp_row(s, info, pal, y, sink)) return read_premature(sink, y + 1, info.topdown);
      if (s.bmp_pad()) return fail(TEXT_BMP);
    }
  } else {
    return fail(TEXT_BMP);
  }
  s.bmp_forward((int)info.FileSize); // a short file is no error here
  if (info.topdown) sink.reverse();
  return 0;
}

// ---- Decoded formats ------------------------------------------------------

// Turns the rows of a decoded picture into the sink's values.  An opaque
// pixel follows the PNM rules: 1-bit grey maps directly, grey is compared
// as a "P5" sample and colour as a "P6" channel sum, each at the picture's
// own precision.  A transparent pixel is the background colour (0xRRGGBB);
// a partly transparent one is composited onto it first.
template <class Sink> class sink_rows final : public row_target {
public:
  sink_rows(Sink &sink, int background) : sink_(sink) {
    for (int k = 0; k < 3; k++) bg_[k] = (unsigned)background >> (16 - 8 * k) & 0xffu;
    bg_grey_ = bg_[0] == bg_[1] && bg_[1] == bg_[2];
    bg_value_ = bg_grey_ ? sink.grey(bg_[0], 255) : sink.rgb(bg_[0], bg_[1], bg_[2], 255);
  }

  int begin(const raster_layout &layout) override {
    l_ = &layout;
    return sink_.alloc(layout.width, layout.height);
  }

  void row(int y, const unsigned char *s) override {
    const raster_layout &l = *l_;
    if (l.bilevel() && l.samples == 1 && !l.has_key) return bilevel_row(y, s);
    for (int x = 0; x < l.width; x++) sink_.put(x, y, pixel(s, x));
  }

private:
  unsigned sample(const unsigned char *s, long long i) const {
    const raster_layout &l = *l_;
    if (l.bits == 8) return s[i];
    if (l.bits == 16) {
      if (!l.host_order) return (unsigned)s[2 * i] << 8 | s[2 * i + 1];
      uint16_t v;
      std::memcpy(&v, s + 2 * i, 2);
      return v;
    }
    long long bit = i * l.bits;
    return (unsigned)(s[bit >> 3] >> (8 - l.bits - (bit & 7))) & ((1u << l.bits) - 1);
  }

  // Whole bytes go into the row as a "P4" row does; the bits past the
  // width are made white first.
  void bilevel_row(int y, const unsigned char *s) {
    const bool one_black = l_->min_is_white;
    const int w = l_->width, bytes = (int)(((long long)w + 7) / 8);
    for (int i = 0; i < bytes; i++) {
      unsigned c = s[i];
      if (i == bytes - 1 && (w & 7)) {
        unsigned pad = 0xffu >> (w & 7);
        c = one_black ? c & ~pad : c | pad;
      }
      sink_.put_byte(y, i, c, sink_.bw(!one_black), sink_.bw(one_black));
    }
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
  const raster_layout *l_ = nullptr;
  unsigned bg_[3];
  bool bg_grey_;
  int bg_value_;
};

// A decoded picture's result: rows arrive top row first, so it is turned
// upside down as a PNM image is.
template <class Sink> int decoded(int r, Sink &sink) {
  if (r == 0) sink.reverse();
  return r;
}

// ---- Entry --------------------------------------------------------------

template <class Sink> int image_read_any(FILE *f, Sink &sink, int background, const char *&error) {
  sink_rows<Sink> rows(sink, background);
  int r = tiff_next_page(f, rows, error);
  if (r != -3) return decoded(r, sink);
  int c1 = fgetc_ws(f);
  if (c1 == EOF) return -3;
  int c2 = std::getc(f);
  if (c1 == 'P' && c2 >= '1' && c2 <= '6') return pnm_read(f, c2 - '0', sink, error);
  if (c1 == 'B' && c2 == 'M') return bmp_read(f, sink, error);
  if (c1 == 0x89 && c2 == 'P') return decoded(png_decode(f, rows, error), sink);
  if (c1 == 0xff && c2 == 0xd8) return decoded(jpeg_decode(f, rows, error), sink);
  if ((c1 == 'I' && c2 == 'I') || (c1 == 'M' && c2 == 'M'))
    return decoded(tiff_decode(f, c1, c2, rows, error), sink);
  return -4;
}

// One image from f through sink: 0, 1 (cut short), -1, -2 (error set),
// -3 (end of input), -4 (not an image).  Character input cannot tell a
// failing read from the end of the input; the stream's error flag can, and
// a read that failed (an input that is a directory, an I/O error) is a
// system error with its errno, not an empty file or a premature end.
template <class Sink> int image_read(FILE *f, Sink &sink, int background, const char *&error) {
  int r = image_read_any(f, sink, background, error);
  if (r != 0 && r != -1 && std::ferror(f)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return r;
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
