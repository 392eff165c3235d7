// Purpose: reading a classified raster's raw values.
#include "raster/class_raster.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/classes.h"
#include "raster/image_reader.h"
#include "raster/tiff_library.h"

namespace {

// The error text of a failed read.
bool failed(std::string *error, const char *name, const char *what) {
  *error = std::string(name) + ": " + what;
  return false;
}

// The storage of a w x h raster of values of `bytes` bytes, refused past
// the pixel limit and past the memory that its tracing may hold.
bool make_storage(class_raster_t *r, long long w, long long h, int bytes, const read_context_t &rc,
                  const char *name, std::string *error) {
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
    return failed(error, name, "image without pixels or of an impossible size");
  char text[256];
  if (w * h > rc.max_pixels) {
    std::snprintf(text, sizeof text,
                  "file format error: image of %lld x %lld pixels exceeds --max-pixels %lld", w, h,
                  rc.max_pixels);
    return failed(error, name, text);
  }
  const long long need = class_raster_need(w, h, bytes);
  if (rc.max_memory > 0 && need > rc.max_memory) {
    std::snprintf(text, sizeof text,
                  "--classes needs %lld bytes for %lld x %lld pixels (%d byte%s and 3 bits a "
                  "pixel), more than the %lld bytes it may take (see --max-memory)",
                  need, w, h, bytes, bytes > 1 ? "s" : "", rc.max_memory);
    return failed(error, name, text);
  }
  if (!r->v.make((size_t)w * (size_t)h, bytes)) return failed(error, name, std::strerror(ENOMEM));
  r->w = (int)w;
  r->h = (int)h;
  return true;
}

// The first rows, in the order read, kept, and turned top row first when
// they were read bottom row first.
void keep_rows(class_raster_t *r, int rows, bool bottom_first) {
  r->h = rows;
  r->v.cut((size_t)rows * r->w);
  if (!bottom_first) return;
  const size_t bytes = (size_t)r->w * r->v.bytes();
  std::vector<unsigned char> row(bytes);
  for (int y = 0; y < rows / 2; y++) {
    unsigned char *a = r->v.raw() + y * bytes, *b = r->v.raw() + (rows - 1 - y) * bytes;
    std::memcpy(row.data(), a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, row.data(), bytes);
  }
}

// The values of a PGM or BMP as the shared parser delivers them: grey
// samples and palette indices as they stand, a byte each but for PGM
// samples of 2 bytes, whose storage waits for the maxval.  The rows are
// stored in the order read; where the last pixel stored lies tells whether
// the last row came whole.
class class_sink {
public:
  static constexpr bool CHECK_MASKS = true;
  static constexpr bool INDICES = true;

  class_sink(class_raster_t *r, const read_context_t &rc, const char *name, std::string *error,
             bool pgm)
      : r_(r), rc_(rc), name_(name), error_(error), pgm_(pgm) {}

  void limit_memory(long long) {} // the room is checked with the tracing's marks
  int alloc(int w, int h) {
    w_ = w, h_ = h;
    return pgm_ || make_storage(r_, w, h, 1, rc_, name_, error_) ? 0 : -1;
  }
  int maxval(int m) {
    return make_storage(r_, w_, h_, m > 255 ? 2 : 1, rc_, name_, error_) ? 0 : -1;
  }
  int width() const { return w_; }
  int height() const { return h_; }
  bool row(int) { return true; }
  int bw(bool black) const { return black ? 0 : 1; }
  int grey(long long v, long long) const { return (int)v; }
  int rgb(long long, long long, long long, long long) const { return 0; } // palette entries
  void bmp1_values(const raster_detail::bmp_palette &pal, int *v0, int *v1) const {
    *v0 = pal.at(0);
    *v1 = pal.at(1);
  }
  void put(int x, int y, int value) {
    if (x < 0 || x >= r_->w || y < 0 || y >= r_->h) return;
    r_->v.put((size_t)y * r_->w + x, (unsigned)value);
    stored(y, x + 1);
  }
  void put_run(int y, int x0, int n, const int *values) {
    const size_t first = (size_t)y * r_->w + x0;
    for (int i = 0; i < n; i++) r_->v.put(first + i, (unsigned)values[i]);
    stored(y, x0 + n);
  }
  void put_bytes(int y, int i0, const unsigned char *p, int n, int v0, int v1) {
    for (long long x = 8LL * i0, end = x + 8LL * n; x < end && x < r_->w; x++)
      put((int)x, y, (p[x / 8 - i0] & (0x80u >> (x % 8))) ? v1 : v0);
  }
  bool failed() const { return false; }
  int finish(int rows, bool turn) {
    rows_ = rows;
    top_first_ = turn;
    return 0;
  }

  int rows() const { return rows_; }
  bool top_first() const { return top_first_; }
  // Row y is the last one stored, and it was stored to its end.
  bool whole(int y) const { return y == last_y_ && last_x_ >= r_->w; }

private:
  void stored(int y, long long x) {
    if (y > last_y_) last_y_ = y, last_x_ = 0;
    if (y == last_y_ && x > last_x_) last_x_ = x;
  }

  class_raster_t *r_;
  const read_context_t &rc_;
  const char *name_;
  std::string *error_;
  bool pgm_;
  int w_ = 0, h_ = 0, rows_ = 0, last_y_ = -1;
  long long last_x_ = 0;
  bool top_first_ = true;
};

// The samples of a decoded PNG: one grey or palette-index sample a pixel,
// of any depth, as it stands.
class class_rows final : public raster_detail::row_target {
public:
  class_rows(class_raster_t *r, const read_context_t &rc, const char *name, std::string *error)
      : r_(r), rc_(rc), name_(name), error_(error) {}

  int begin(const raster_detail::raster_layout &l) override {
    l_ = &l;
    if (l.colours != 1 || l.alpha) {
      failed(error_, name_,
             "classes need one grey or palette sample a pixel (no colour, no alpha)");
      return -1;
    }
    return make_storage(r_, l.width, l.height, l.bits > 8 ? 2 : 1, rc_, name_, error_) ? 0 : -1;
  }
  void row(int y, const unsigned char *s) override {
    const size_t first = (size_t)y * r_->w;
    for (int x = 0; x < r_->w; x++) r_->v.put(first + x, l_->sample(s, x));
    if (y >= rows_) rows_ = y + 1;
  }
  void pixels(int x0, int y0, int dx, int dy, int n, const unsigned char *s) override {
    for (int k = 0; k < n; k++)
      r_->v.put((size_t)(y0 + k * dy) * r_->w + x0 + k * dx, l_->sample(s, k));
    interlaced_ = true;
  }
  int rows() const { return rows_; }
  // The rows arrive in passes: one cut short has gaps in every row.
  bool interlaced() const { return interlaced_; }

private:
  class_raster_t *r_;
  const read_context_t &rc_;
  const char *name_;
  std::string *error_;
  const raster_detail::raster_layout *l_ = nullptr;
  int rows_ = 0;
  bool interlaced_ = false;
};

// A shared reader's result (READ_*) as class_raster_read's: a refusal of
// the storage, a system or format error, or the raster.  One cut short
// keeps the rows that arrived (rows, whether the last of them came whole:
// if not it is dropped, as a value of 0 is a class and no gap).
// bottom_first: the rows came bottom row first.
bool class_result(int result, read_context_t &rc, const char *name, std::string *error,
                  class_raster_t *r, int rows, bool last_whole, bool bottom_first) {
  if (!error->empty()) return false;
  if (result == READ_SYSTEM) return failed(error, name, std::strerror(errno));
  if (result == READ_FORMAT) return failed(error, name, ("file format error: " + rc.error).c_str());
  if (result == READ_SHORT) {
    r->cut_short = true;
    keep_rows(r, last_whole || rows == 0 ? rows : rows - 1, bottom_first);
  } else {
    keep_rows(r, r->h, bottom_first);
  }
  return true;
}

int on_tiff_error(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  std::string *e = static_cast<std::string *>(user);
  if (e->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    *e = text;
  }
  return 1;
}
int on_tiff_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The samples of one strip row or tile row into the raster, whose values
// are as wide as the samples.
void put_samples(class_raster_t *r, const uint8_t *in, int x0, int y, int n) {
  const int bytes = r->v.bytes();
  std::memcpy(r->v.raw() + ((size_t)y * r->w + x0) * bytes, in, (size_t)n * bytes);
}

// A TIFF's first directory.  A strip or tile that cannot be read because
// the file ends before its data (rather than damaged data) keeps the rows
// before it, when there are any.
bool read_tiff(FILE *f, const char *name, const read_context_t &rc, class_raster_t *r,
               std::string *error) {
  std::string lib;
  if (!tiff_available()) return failed(error, name, "the TIFF library cannot be loaded");
  georef_register_tiff_tags();
  TIFFOpenOptions *opts = tiff_lib().TIFFOpenOptionsAlloc();
  tiff_lib().TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_error, &lib);
  tiff_lib().TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, nullptr);
  // The library closes the descriptor it reads: a copy, so that f stays
  // open for its owner.
  const int fd = dup(fileno(f));
  TIFF *tif = fd < 0 ? nullptr : tiff_lib().TIFFFdOpenExt(fd, name, "rm", opts);
  tiff_lib().TIFFOpenOptionsFree(opts);
  if (!tif)
    return failed(error, name,
                  lib.empty() ? "not a readable TIFF (a file is needed)" : lib.c_str());
  struct closer {
    TIFF *t;
    ~closer() { tiff_lib().TIFFClose(t); }
  } hold{tif};
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT;
  tiff_lib().TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  tiff_lib().TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (spp != 1 || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    return failed(error, name, "classes need one unsigned 8- or 16-bit sample a pixel");
  if (!make_storage(r, w, h, bits / 8, rc, name, error)) return false;
  r->georef = georef_from_tiff(tif);
  // GDAL's no-data tag is text, with or without a count by the library's
  // description of it.
  char *nodata = nullptr;
  const TIFFField *field = tiff_lib().TIFFFindField(tif, TIFFTAG_GDAL_NODATA, TIFF_ANY);
  uint32_t count = 0;
  int got = !field ? 0
            : tiff_lib().TIFFFieldPassCount(field)
                ? tiff_lib().TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &count, &nodata)
                : tiff_lib().TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &nodata);
  if (got && nodata) {
    char *end;
    double d = std::strtod(nodata, &end);
    if (end != nodata && d >= 0 && d <= 65535 && d == (double)(int)d) r->nodata = (int)d;
  }
  const int bytes = bits / 8;
  struct stat st;
  const uint64_t file_size = fstat(fileno(f), &st) == 0 ? (uint64_t)st.st_size : UINT64_MAX;
  // The failure to read block n, before row y.
  auto unreadable = [&](uint32_t n, uint32_t y, const char *what) {
    if (y == 0 || !raster_detail::tiff_beyond_end(tif, n, file_size))
      return failed(error, name, lib.empty() ? what : lib.c_str());
    r->cut_short = true;
    keep_rows(r, (int)y, false);
    return true;
  };
  if (tiff_lib().TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    tiff_lib().TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    tiff_lib().TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t size = tiff_lib().TIFFTileSize(tif);
    if (tw == 0 || th == 0 || size < (tmsize_t)tw * th * bytes)
      return failed(error, name, "invalid TIFF tiles");
    std::vector<uint8_t> tile((size_t)size);
    for (uint32_t ty = 0; ty < h; ty += th)
      for (uint32_t tx = 0; tx < w; tx += tw) {
        if (tiff_lib().TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
          return unreadable(tiff_lib().TIFFComputeTile(tif, tx, ty, 0, 0), ty,
                            "TIFF tile unreadable");
        for (uint32_t y = ty; y < h && y < ty + th; y++)
          put_samples(r, &tile[(size_t)(y - ty) * tw * bytes], (int)tx, (int)y,
                      (int)std::min(tw, w - tx));
      }
    return true;
  }
  const tmsize_t size = tiff_lib().TIFFScanlineSize(tif);
  if (size < (tmsize_t)w * bytes) return failed(error, name, "invalid TIFF rows");
  std::vector<uint8_t> row((size_t)size);
  for (uint32_t y = 0; y < h; y++) {
    if (tiff_lib().TIFFReadScanline(tif, row.data(), y, 0) < 0)
      return unreadable(tiff_lib().TIFFComputeStrip(tif, y, 0), y, "TIFF row unreadable");
    put_samples(r, row.data(), 0, (int)y, (int)w);
  }
  return true;
}

} // namespace

long long class_raster_need(long long w, long long h, int bytes) {
  return w * h * bytes + classes_marks_bytes(w, h);
}

bool class_raster_read(FILE *f, const char *name, read_context_t &rc, class_raster_t *r,
                       std::string *error) {
  error->clear();
  rc.error.clear();
  try {
    int c1 = getc(f), c2 = getc(f);
    if ((c1 == 'P' && c2 == '5') || (c1 == 'B' && c2 == 'M')) {
      class_sink sink(r, rc, name, error, c1 == 'P');
      int result = c1 == 'P' ? raster_detail::pnm_read(f, 5, sink, rc)
                             : raster_detail::bmp_read(f, sink, rc);
      return class_result(result, rc, name, error, r, sink.rows(), sink.whole(sink.rows() - 1),
                          !sink.top_first());
    }
    if (c1 == 0x89 && c2 == 'P') {
      class_rows rows(r, rc, name, error);
      int result = raster_detail::png_decode(f, rows, rc);
      if (result == READ_SHORT && rows.interlaced())
        return failed(error, name, "file format error: png: interlaced rows cut short");
      return class_result(result, rc, name, error, r, rows.rows(), true, false);
    }
    if ((c1 == 'I' && c2 == 'I') || (c1 == 'M' && c2 == 'M')) {
      if (std::fseek(f, 0, SEEK_SET) != 0)
        return failed(error, name, "a classified TIFF is read from a file, not a stream");
      return read_tiff(f, name, rc, r, error);
    }
    return failed(error, name,
                  "classes are read from grey or palette images (TIFF, PNG, BMP or binary PGM)");
  } catch (const std::bad_alloc &) {
    return failed(error, name, std::strerror(ENOMEM));
  }
}
