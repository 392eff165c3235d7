// Purpose: reading a classified raster's raw values.
#include "raster/class_raster.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tiffio.h>
#include <unistd.h>

namespace {

// The error text of a failed read.
bool failed(std::string *error, const char *name, const char *what) {
  *error = std::string(name) + ": " + what;
  return false;
}

// The storage of a w x h raster, refused past the pixel limit.
bool make_storage(class_raster_t *r, long long w, long long h, long long max_pixels,
                  const char *name, std::string *error) {
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
    return failed(error, name, "image without pixels or of an impossible size");
  if (w * h > max_pixels)
    return failed(error, name, "more pixels than the limit (see --max-pixels)");
  r->w = (int)w;
  r->h = (int)h;
  r->v.resize((size_t)w * (size_t)h);
  return true;
}

// A number of a PNM header: blanks and comments before it.
bool pnm_number(FILE *f, long long *n) {
  int c = getc(f);
  for (;;) {
    if (c == '#')
      while (c != '\n' && c != EOF) c = getc(f);
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      c = getc(f);
    else
      break;
  }
  if (c < '0' || c > '9') return false;
  *n = 0;
  while (c >= '0' && c <= '9') {
    *n = *n * 10 + (c - '0');
    if (*n > INT32_MAX) return false;
    c = getc(f);
  }
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool read_pgm(FILE *f, const char *name, long long max_pixels, class_raster_t *r,
              std::string *error) {
  long long w, h, maxval;
  if (!pnm_number(f, &w) || !pnm_number(f, &h) || !pnm_number(f, &maxval) || maxval < 1 ||
      maxval > 65535)
    return failed(error, name, "invalid PGM header");
  if (!make_storage(r, w, h, max_pixels, name, error)) return false;
  const int bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> row((size_t)r->w * bytes);
  for (int y = 0; y < r->h; y++) {
    if (std::fread(row.data(), 1, row.size(), f) != row.size())
      return failed(error, name, "PGM data ends early");
    uint16_t *out = &r->v[(size_t)y * r->w];
    for (int x = 0; x < r->w; x++)
      out[x] = bytes == 2 ? (uint16_t)(row[2 * x] << 8 | row[2 * x + 1]) : row[x];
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

// The samples of one strip row or tile row into the raster.
void put_samples(class_raster_t *r, const uint8_t *in, int bits, int x0, int y, int n) {
  uint16_t *out = &r->v[(size_t)y * r->w + x0];
  if (bits == 16)
    std::memcpy(out, in, (size_t)n * 2);
  else
    for (int x = 0; x < n; x++) out[x] = in[x];
}

bool read_tiff(FILE *f, const char *name, long long max_pixels, class_raster_t *r,
               std::string *error) {
  std::string lib;
  georef_register_tiff_tags();
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_error, &lib);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, nullptr);
  // The library closes the descriptor it reads: a copy, so that f stays
  // open for its owner.
  const int fd = dup(fileno(f));
  TIFF *tif = fd < 0 ? nullptr : TIFFFdOpenExt(fd, name, "rm", opts);
  TIFFOpenOptionsFree(opts);
  if (!tif)
    return failed(error, name,
                  lib.empty() ? "not a readable TIFF (a file is needed)" : lib.c_str());
  struct closer {
    TIFF *t;
    ~closer() { TIFFClose(t); }
  } hold{tif};
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (spp != 1 || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    return failed(error, name, "classes need one unsigned 8- or 16-bit sample a pixel");
  if (!make_storage(r, w, h, max_pixels, name, error)) return false;
  r->georef = georef_from_tiff(tif);
  // GDAL's no-data tag is text, with or without a count by the library's
  // description of it.
  char *nodata = nullptr;
  const TIFFField *field = TIFFFieldWithTag(tif, TIFFTAG_GDAL_NODATA);
  uint32_t count = 0;
  int got = !field                      ? 0
            : TIFFFieldPassCount(field) ? TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &count, &nodata)
                                        : TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &nodata);
  if (got && nodata) {
    char *end;
    double d = std::strtod(nodata, &end);
    if (end != nodata && d >= 0 && d <= 65535 && d == (double)(int)d) r->nodata = (int)d;
  }
  const int bytes = bits / 8;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t size = TIFFTileSize(tif);
    if (tw == 0 || th == 0 || size < (tmsize_t)tw * th * bytes)
      return failed(error, name, "invalid TIFF tiles");
    std::vector<uint8_t> tile((size_t)size);
    for (uint32_t ty = 0; ty < h; ty += th)
      for (uint32_t tx = 0; tx < w; tx += tw) {
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
          return failed(error, name, lib.empty() ? "TIFF tile unreadable" : lib.c_str());
        for (uint32_t y = ty; y < h && y < ty + th; y++)
          put_samples(r, &tile[(size_t)(y - ty) * tw * bytes], bits, (int)tx, (int)y,
                      (int)std::min(tw, w - tx));
      }
    return true;
  }
  const tmsize_t size = TIFFScanlineSize(tif);
  if (size < (tmsize_t)w * bytes) return failed(error, name, "invalid TIFF rows");
  std::vector<uint8_t> row((size_t)size);
  for (uint32_t y = 0; y < h; y++) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
      return failed(error, name, lib.empty() ? "TIFF row unreadable" : lib.c_str());
    put_samples(r, row.data(), bits, 0, (int)y, (int)w);
  }
  return true;
}

} // namespace

bool class_raster_read(FILE *f, const char *name, long long max_pixels, class_raster_t *r,
                       std::string *error) {
  try {
    int c1 = getc(f), c2 = getc(f);
    if (c1 == 'P' && c2 == '5') return read_pgm(f, name, max_pixels, r, error);
    if ((c1 == 'I' && c2 == 'I') || (c1 == 'M' && c2 == 'M')) {
      if (std::fseek(f, 0, SEEK_SET) != 0)
        return failed(error, name, "a classified TIFF is read from a file, not a stream");
      return read_tiff(f, name, max_pixels, r, error);
    }
    return failed(error, name, "classes are read from a TIFF or a binary PGM (8 or 16 bit)");
  } catch (const std::bad_alloc &) {
    return failed(error, name, std::strerror(ENOMEM));
  }
}
