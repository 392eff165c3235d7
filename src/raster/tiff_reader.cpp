// Purpose: the TIFF reader, on libtiff: bilevel (uncompressed, PackBits,
// CCITT G3 and G4, LZW, Deflate), grey of 2 to 16 bits, palette, RGB,
// RGBA and CMYK (any compression the library has, JPEG too), MinIsWhite
// and MinIsBlack, stripped or tiled, one plane or one per sample, every
// orientation.  Rows are handed over as they are decoded, each to its
// place in the picture shown (turned or mirrored as the orientation says);
// a picture whose data end early keeps the rows that arrived.
// Every directory of a file is one picture.  A TIFF is read by offsets, so
// the whole stream is held in memory first: pipes work as files do.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "raster/raster_formats.h"
#include "raster/tiff_library.h"

namespace raster_detail {

bool tiff_beyond_end(TIFF *tif, uint32_t n, uint64_t size) {
  int err = 0;
  uint64_t at = tiff_lib().TIFFGetStrileOffsetWithErr(tif, n, &err);
  uint64_t count = err ? 0 : tiff_lib().TIFFGetStrileByteCountWithErr(tif, n, &err);
  return !err && (at >= size || count > size - at);
}

// Where one libtiff handle reads in a stream's bytes: the separate planes
// of a picture are each read through a handle of their own.
struct tiff_cursor {
  byte_block *data;
  size_t pos = 0;
};

// One TIFF stream: its bytes, libtiff's handle, the first error text, and
// the context of the read now going on (for its warnings).
struct tiff_stream {
  FILE *f = nullptr;
  read_context_s *rc = nullptr;
  byte_block data;
  tiff_cursor at{&data};
  TIFF *tif = nullptr;
  char error[256] = "";
  char last_warning[256] = "";
  uint64_t extent = 0; // the end of the furthest structure or data of the pages read
  int pages = 0;       // the pages read so far
  int loop_after = 0;  // the pages before the directory chain loops back; 0: it does not

  ~tiff_stream() {
    if (tif) tiff_lib().TIFFClose(tif);
  }
};

void tiff_stream_free::operator()(tiff_stream *s) const { delete s; }

namespace {

using stream_ptr = std::unique_ptr<tiff_stream, tiff_stream_free>;

tiff_cursor *cursor_of(thandle_t h) { return static_cast<tiff_cursor *>(h); }

tmsize_t on_read(thandle_t h, void *buf, tmsize_t n) {
  tiff_cursor *c = cursor_of(h);
  size_t left = c->pos < c->data->size() ? c->data->size() - c->pos : 0;
  size_t k = n < 0 ? 0 : (size_t)n < left ? (size_t)n : left;
  std::memcpy(buf, c->data->data() + c->pos, k);
  c->pos += k;
  return (tmsize_t)k;
}

tmsize_t on_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t on_seek(thandle_t h, toff_t off, int whence) {
  tiff_cursor *c = cursor_of(h);
  uint64_t base = whence == SEEK_CUR ? c->pos : whence == SEEK_END ? c->data->size() : 0;
  uint64_t to = base + off;
  if (to < base || to > SIZE_MAX) return (toff_t)-1;
  c->pos = (size_t)to;
  return to;
}

int on_close(thandle_t) { return 0; }

toff_t on_size(thandle_t h) { return cursor_of(h)->data->size(); }

int on_map(thandle_t h, void **base, toff_t *size) {
  tiff_cursor *c = cursor_of(h);
  *base = c->data->data();
  *size = c->data->size();
  return 1;
}

void on_unmap(thandle_t, void *, toff_t) {}

int on_error(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  tiff_stream *s = static_cast<tiff_stream *>(user);
  if (!s->error[0]) std::vsnprintf(s->error, sizeof s->error, fmt, ap);
  return 1;
}

// A warning repeated at once (one per strip, say) is told once.
int on_warning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  tiff_stream *s = static_cast<tiff_stream *>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (std::strcmp(text, s->last_warning) != 0) {
    if (s->rc) warn(*s->rc, "tiff", text);
    std::memcpy(s->last_warning, text, sizeof text);
  }
  return 1;
}

// -2 with the library's first error, or `text` when it gave none.
int fail(tiff_stream *s, const char *text) {
  char buffer[256];
  s->rc->error = format_error(buffer, "tiff", s->error[0] ? s->error : text);
  return -2;
}

// The place of stored row y in the picture shown, for an orientation tag:
// its first pixel goes to (*x0, *y0), each next one a step (*dx, *dy)
// further; w and h are the stored picture's size.
void place_of(int orientation, long long y, long long w, long long h, long long *x0, long long *y0,
              int *dx, int *dy) {
  switch (orientation) {
  case ORIENTATION_TOPRIGHT:
    *x0 = w - 1, *y0 = y, *dx = -1, *dy = 0;
    break;
  case ORIENTATION_BOTRIGHT:
    *x0 = w - 1, *y0 = h - 1 - y, *dx = -1, *dy = 0;
    break;
  case ORIENTATION_BOTLEFT:
    *x0 = 0, *y0 = h - 1 - y, *dx = 1, *dy = 0;
    break;
  case ORIENTATION_LEFTTOP:
    *x0 = y, *y0 = 0, *dx = 0, *dy = 1;
    break;
  case ORIENTATION_RIGHTTOP:
    *x0 = h - 1 - y, *y0 = 0, *dx = 0, *dy = 1;
    break;
  case ORIENTATION_RIGHTBOT:
    *x0 = h - 1 - y, *y0 = w - 1, *dx = 0, *dy = -1;
    break;
  case ORIENTATION_LEFTBOT:
    *x0 = y, *y0 = w - 1, *dx = 0, *dy = -1;
    break;
  default:
    *x0 = 0, *y0 = y, *dx = 1, *dy = 0;
    break;
  }
}

// The current directory's layout, or an error text for what is not read.
const char *describe(TIFF *tif, raster_layout &l, int *orientation) {
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photometric = 0, planar = 1, format = 1, orient = 1, extra = 0;
  uint16_t *extra_types = nullptr, compression = 1;
  if (!tiff_lib().TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
      !tiff_lib().TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return "missing image size";
  if (!tiff_lib().TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    return "missing photometric interpretation";
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!tiff_lib().TIFFIsCODECConfigured(compression)) return "unsupported compression";
  if (w > INT32_MAX || h > INT32_MAX) return "image too large to hold";
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16)
    return "unsupported bits per sample";
  if (format != SAMPLEFORMAT_UINT) return "unsupported sample format";
  if (planar == PLANARCONFIG_SEPARATE && spp > 1 && bps % 8 != 0)
    return "unsupported separate planes of less than a byte";
  switch (photometric) {
  case PHOTOMETRIC_MINISWHITE:
  case PHOTOMETRIC_MINISBLACK:
    l.colours = 1;
    l.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
    break;
  case PHOTOMETRIC_YCBCR:
    // JPEG-compressed YCbCr, converted by the library.
    if (compression != COMPRESSION_JPEG || bps != 8) return "unsupported YCbCr";
    tiff_lib().TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    [[fallthrough]];
  case PHOTOMETRIC_RGB:
    l.colours = 3;
    break;
  case PHOTOMETRIC_SEPARATED: {
    uint16_t inks = INKSET_CMYK;
    tiff_lib().TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    if (inks != INKSET_CMYK) return "unsupported ink set";
    l.colours = 4;
    break;
  }
  case PHOTOMETRIC_PALETTE: {
    if (bps > 8) return "unsupported palette depth";
    uint16_t *r, *g, *b;
    if (!tiff_lib().TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return "missing colormap";
    l.palette.resize((size_t)1 << bps);
    for (size_t i = 0; i < l.palette.size(); i++) l.palette[i] = {r[i], g[i], b[i], 0xffff};
    l.palette_max = 0xffff;
    break;
  }
  default:
    return "unsupported photometric interpretation";
  }
  if (spp < l.colours) return "too few samples per pixel";
  l.width = (int)w;
  l.height = (int)h;
  l.bits = bps;
  l.samples = spp;
  l.host_order = true;
  if (spp > l.colours && l.palette.empty() && extra > 0 && extra_types) {
    l.alpha = extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA;
    l.premultiplied = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (orient >= ORIENTATION_LEFTTOP && orient <= ORIENTATION_LEFTBOT) std::swap(l.width, l.height);
  *orientation = orient;
  return nullptr;
}

// Where the stored picture is assembled: w x h rows of `scan` bytes, every
// pixel's samples together.
struct assembly {
  const raster_layout &l;
  uint32_t w, h;
  size_t scan;
  bool separate; // each sample in its own plane (whole bytes only)
  unsigned char *pixels;

  // A decoded block (a strip or tile) of plane `plane`: `rows` rows of
  // `row_bytes` from (x0, y0), `width` pixels of it inside the picture.
  void place(const unsigned char *block, size_t row_bytes, uint64_t x0, uint64_t y0, uint64_t rows,
             uint64_t width, int plane) const {
    const uint64_t pixel_bits = (uint64_t)l.bits * (uint64_t)l.samples;
    const size_t sb = (size_t)l.bits / 8;
    for (uint64_t r = 0; r < rows && y0 + r < h; r++) {
      const unsigned char *src = block + r * row_bytes;
      unsigned char *dst = pixels + (size_t)(y0 + r) * scan;
      if (!separate) {
        size_t at = (size_t)(x0 * pixel_bits / 8);
        std::memcpy(dst + at, src, scan - at < row_bytes ? scan - at : row_bytes);
        continue;
      }
      for (uint64_t x = 0; x < width && x0 + x < w; x++)
        std::memcpy(dst + ((x0 + x) * l.samples + plane) * sb, src + x * sb, sb);
    }
  }
};

// Whether strip or tile n of the current directory reaches past the end
// of the stream.
bool beyond_end(tiff_stream *s, uint32_t n) { return tiff_beyond_end(s->tif, n, s->data.size()); }

// A libtiff handle on s's bytes through cursor c, its errors and warnings
// going to s: null when the header cannot be read.
TIFF *open_handle(tiff_stream *s, tiff_cursor *c) {
  TIFFOpenOptions *opts = tiff_lib().TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  tiff_lib().TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, s);
  tiff_lib().TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, s);
  TIFF *tif = tiff_lib().TIFFClientOpenExt("tiff", "r", c, on_read, on_write, on_seek, on_close,
                                           on_size, on_map, on_unmap, opts);
  tiff_lib().TIFFOpenOptionsFree(opts);
  return tif;
}

// Another handle on the current directory of a stream, which reads one
// plane of it (or a strip made to end with the stream) in order.
struct plane_handle {
  tiff_cursor at;
  TIFF *tif = nullptr;
  explicit plane_handle(byte_block *data) : at{data} {}
  ~plane_handle() {
    if (tif) tiff_lib().TIFFClose(tif);
  }
  plane_handle(const plane_handle &) = delete;
  plane_handle &operator=(const plane_handle &) = delete;
};

// A plane handle on s's current directory, set up as the first handle is;
// the warnings of its directory were told already.  Null on failure.
std::unique_ptr<plane_handle> open_plane(tiff_stream *s) {
  auto p = std::make_unique<plane_handle>(&s->data);
  read_context_s *rc = s->rc;
  s->rc = nullptr;
  p->tif = open_handle(s, &p->at);
  raster_layout l;
  int orientation;
  const bool ok = p->tif &&
                  tiff_lib().TIFFSetSubDirectory(p->tif, tiff_lib().TIFFCurrentDirOffset(s->tif)) &&
                  !describe(p->tif, l, &orientation);
  s->rc = rc;
  return ok ? std::move(p) : nullptr;
}

// The stream's number of n bytes at `at`, in the file's byte order (0
// when outside).
uint64_t number_at(const tiff_stream *s, uint64_t at, int n) {
  if (at > s->data.size() || (uint64_t)n > s->data.size() - at) return 0;
  const unsigned char *p = s->data.data() + at;
  const bool little = s->data.data()[0] == 'I';
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[little ? n - 1 - i : i];
  return v;
}

// Strip n of the current directory, whose data the end of the stream cuts
// off, made to end there (its byte count changed in the stream's bytes),
// so that the rows that arrived can be decoded: false when its data begin
// past the end, or when the strips are not the file's own (the library
// divides a single uncompressed strip into several).
bool clip_strip(tiff_stream *s, uint32_t n) {
  const bool big = tiff_lib().TIFFIsBigTIFF(s->tif);
  const int count_bytes = big ? 8 : 2, entry = big ? 20 : 12, word = big ? 8 : 4;
  const uint64_t at = tiff_lib().TIFFCurrentDirOffset(s->tif),
                 entries = number_at(s, at, count_bytes);
  int err = 0;
  const uint64_t from = tiff_lib().TIFFGetStrileOffsetWithErr(s->tif, n, &err);
  if (err || from >= s->data.size()) return false;
  for (uint64_t i = 0; i < entries && i < 65536; i++) {
    const uint64_t e = at + count_bytes + i * entry;
    if (number_at(s, e, 2) != TIFFTAG_STRIPBYTECOUNTS) continue;
    const uint64_t type = number_at(s, e + 2, 2), count = number_at(s, e + 4, word);
    const int size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : type == TIFF_LONG8 ? 8 : 0;
    if (size == 0 || count != tiff_lib().TIFFNumberOfStrips(s->tif)) return false;
    const uint64_t values =
        count * size <= (uint64_t)word ? e + 4 + word : number_at(s, e + 4 + word, word);
    const uint64_t to = values + (uint64_t)n * size, left = s->data.size() - from;
    if (to > s->data.size() || (uint64_t)size > s->data.size() - to) return false;
    const bool little = s->data.data()[0] == 'I';
    for (int k = 0; k < size; k++)
      s->data.data()[to + (little ? k : size - 1 - k)] = (unsigned char)(left >> (8 * k));
    return true;
  }
  return false;
}

// The rows of the stored picture of the current directory, top first, each
// whole (every pixel's samples together, `scan` bytes) handed to
// emit(y, row) as soon as it is decoded: strips a scanline at a time
// (separate planes each through a handle of their own, so that each is
// decoded in order, and only the planes of the colours and alpha), tiles a
// row of tiles at a time, assembled in a window of that many rows.  A strip
// that the end of the stream cuts off is decoded as far as its data go.
// 0, or at the first block that cannot be read -2 (error set); *cut is set
// when a strip was cut off or the block that failed lies past the end of
// the stream; *done counts the rows handed over.
template <class Emit>
int read_rows(tiff_stream *s, const raster_layout &l, uint32_t w, uint32_t h, size_t scan,
              bool separate, Emit emit, uint32_t *done, bool *cut) {
  TIFF *tif = s->tif;
  const long long budget = s->rc->max_memory;
  *done = 0;
  byte_block block, window;
  if (!tiff_lib().TIFFIsTiled(tif)) {
    const int planes = separate ? l.colours + l.alpha : 1;
    const size_t plane_row = (size_t)w * (l.bits / 8);
    if (!window.zeroed(scan, budget) || !block.resize(separate ? plane_row : 0, budget))
      return fail(s, "image too large to hold");
    const assembly a{l, w, 1, scan, true, window.data()};
    std::vector<TIFF *> reader((size_t)planes, tif);
    std::vector<std::unique_ptr<plane_handle>> own((size_t)planes);
    std::set<uint32_t> clipped;
    for (int p = 1; p < planes; p++) {
      if (!(own[p] = open_plane(s))) return fail(s, "cannot read a plane");
      reader[p] = own[p]->tif;
    }
    for (uint32_t y = 0; y < h; y++) {
      for (int p = 0; p < planes; p++) {
        unsigned char *into = separate ? block.data() : window.data();
        while (tiff_lib().TIFFReadScanline(reader[p], into, y, (uint16_t)p) < 0) {
          const uint32_t n = tiff_lib().TIFFComputeStrip(reader[p], y, (uint16_t)p);
          const bool was_clipped = clipped.count(n) > 0;
          *cut = was_clipped || beyond_end(s, n);
          if (was_clipped || !*cut || !clip_strip(s, n) || !(own[p] = open_plane(s)))
            return fail(s, "cannot read a strip");
          clipped.insert(n);
          reader[p] = own[p]->tif;
          s->error[0] = '\0';
        }
        if (separate) a.place(block.data(), plane_row, 0, 0, 1, w, p);
      }
      emit(y, window.data());
      *done = y + 1;
    }
    *cut = !clipped.empty();
    return 0;
  }
  uint32_t tw = 0, th = 0;
  tiff_lib().TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  tiff_lib().TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const size_t tile_row = (size_t)tiff_lib().TIFFTileRowSize64(tif);
  if (tw == 0 || th == 0 || tile_row == 0 ||
      !block.resize((size_t)tiff_lib().TIFFTileSize64(tif), budget))
    return fail(s, "invalid tile size");
  const uint32_t band = th < h ? th : h;
  if (!window.zeroed(scan * band, budget)) return fail(s, "image too large to hold");
  const int planes = separate ? l.samples : 1;
  for (uint64_t ty = 0; ty < h; ty += th) {
    const uint32_t rows = (uint32_t)(h - ty < th ? h - ty : th);
    const assembly a{l, w, rows, scan, separate, window.data()};
    for (int plane = 0; plane < planes; plane++) {
      for (uint64_t tx = 0; tx < w; tx += tw) {
        if (tiff_lib().TIFFReadTile(tif, block.data(), (uint32_t)tx, (uint32_t)ty, 0,
                                    (uint16_t)plane) < 0) {
          const uint32_t n =
              tiff_lib().TIFFComputeTile(tif, (uint32_t)tx, (uint32_t)ty, 0, (uint16_t)plane);
          *cut = beyond_end(s, n);
          return fail(s, "cannot read a tile");
        }
        a.place(block.data(), tile_row, tx, 0, th, tw, plane);
      }
    }
    for (uint32_t r = 0; r < rows; r++) emit((uint32_t)ty + r, window.data() + (size_t)r * scan);
    *done = (uint32_t)ty + rows;
  }
  return 0;
}

// The current directory as one picture: 0, 1 (cut off after its first
// rows), -1 or -2.  Each stored row goes to its place in the picture shown
// as it is decoded.
int read_page(tiff_stream *s, row_target &target) {
  raster_layout l;
  int orientation = 1;
  if (const char *why = describe(s->tif, l, &orientation)) {
    s->error[0] = '\0';
    return fail(s, why);
  }
  const bool turned = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  const uint32_t w = (uint32_t)(turned ? l.height : l.width);
  const uint32_t h = (uint32_t)(turned ? l.width : l.height);
  uint16_t planar = PLANARCONFIG_CONTIG;
  tiff_lib().TIFFGetFieldDefaulted(s->tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  const size_t scan = (size_t)(((uint64_t)w * l.bits * l.samples + 7) / 8);
  const size_t scanline = separate ? (size_t)w * (l.bits / 8) : scan;
  if (w > 0 && (uint64_t)tiff_lib().TIFFScanlineSize64(s->tif) != scanline)
    return fail(s, "invalid scanline size");
  if (target.begin(l)) return fail(s, "image too large to hold");
  if (w == 0 || h == 0) return 0;
  // A picture whose bitmap, the least that reading it holds, would not fit
  // in the memory is refused as such before its rows are read.
  if (s->rc->max_memory > 0 && ((uint64_t)w + 7) / 8 * h > (unsigned long long)s->rc->max_memory)
    return fail(s, "image too large to hold");
  uint32_t done;
  bool cut = false;
  auto place = [&](uint32_t y, const unsigned char *row) {
    long long x0, y0;
    int dx, dy;
    place_of(orientation, y, w, h, &x0, &y0, &dx, &dy);
    if (dx == 1)
      target.row((int)y0, row);
    else
      target.pixels((int)x0, (int)y0, dx, dy, (int)w, row);
  };
  const int r = read_rows(s, l, w, h, scan, separate, place, &done, &cut);
  return cut && done > 0 && (r == 0 || r == -2) ? 1 : r;
}

// The end of what the current directory occupies: the directory, the
// values of its entries stored apart, its strips or tiles.
uint64_t directory_extent(const tiff_stream *s) {
  static const int type_size[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  const bool big = tiff_lib().TIFFIsBigTIFF(s->tif);
  const int count_bytes = big ? 8 : 2, entry = big ? 20 : 12, word = big ? 8 : 4;
  const uint64_t at = tiff_lib().TIFFCurrentDirOffset(s->tif), n = number_at(s, at, count_bytes);
  uint64_t end = at + count_bytes + n * entry + word;
  for (uint64_t i = 0; i < n && i < 65536; i++) {
    const uint64_t e = at + count_bytes + i * entry;
    const uint64_t type = number_at(s, e + 2, 2), count = number_at(s, e + 4, word);
    const uint64_t size = type < 19 ? type_size[type] : 0;
    if (size && count <= UINT32_MAX && size * count > (uint64_t)word) {
      const uint64_t from = number_at(s, e + 4 + word, word);
      if (from + size * count > end) end = from + size * count;
    }
  }
  const uint32_t blocks = tiff_lib().TIFFIsTiled(s->tif) ? tiff_lib().TIFFNumberOfTiles(s->tif)
                                                         : tiff_lib().TIFFNumberOfStrips(s->tif);
  for (uint32_t k = 0; k < blocks; k++) {
    int err = 0;
    const uint64_t from = tiff_lib().TIFFGetStrileOffsetWithErr(s->tif, k, &err);
    const uint64_t count = err ? 0 : tiff_lib().TIFFGetStrileByteCountWithErr(s->tif, k, &err);
    if (!err && from + count > end) end = from + count;
  }
  return end;
}

// After the last page: an image that follows the TIFF in the stream (past
// some padding) is not read, since the TIFF was read to the stream's end;
// it is told.
void tell_images_after(const tiff_stream *s) {
  const unsigned char *p = s->data.data();
  size_t at = s->extent < s->data.size() ? (size_t)s->extent : s->data.size();
  for (int k = 0; k < 16 && at < s->data.size() && (p[at] == 0 || std::isspace(p[at])); k++) at++;
  if (s->data.size() - at < 2) return;
  const int c1 = p[at], c2 = p[at + 1];
  if ((c1 == 'P' && c2 >= '1' && c2 <= '6') || (c1 == 'B' && c2 == 'M') ||
      (c1 == 0x89 && c2 == 'P') || (c1 == 0xff && c2 == 0xd8) || (c1 == 'I' && c2 == 'I') ||
      (c1 == 'M' && c2 == 'M'))
    warn(*s->rc, "tiff", "the images after the TIFF in the same stream are not read");
}

// The number of directories in the chain from the header before one of
// them comes again (a next-directory offset back to itself, to the first or
// to any earlier one), or 0 when the chain ends or breaks off without a
// loop (a broken chain is the library's to report).  Only the directory
// counts and the next offsets are read.
int directories_before_loop(const byte_block &data) {
  const unsigned char *d = data.data();
  const size_t n = data.size();
  const bool le = d[0] == 'I', big = d[2] == 43 || d[3] == 43;
  auto get = [&](uint64_t at, int bytes, uint64_t *v) {
    if (at > n || (uint64_t)bytes > n - at) return false;
    *v = 0;
    for (int i = 0; i < bytes; i++) *v |= (uint64_t)d[at + (le ? i : bytes - 1 - i)] << (8 * i);
    return true;
  };
  uint64_t off;
  if (!get(big ? 8 : 4, big ? 8 : 4, &off)) return 0;
  std::set<uint64_t> seen;
  while (off != 0) {
    if (seen.count(off)) return (int)seen.size();
    uint64_t count;
    if (!get(off, big ? 8 : 2, &count) || count > n) return 0;
    uint64_t next_at = off + (big ? 8 : 2) + count * (big ? 20 : 12);
    seen.insert(off);
    if (!get(next_at, big ? 8 : 4, &off)) return 0;
  }
  return 0;
}

// A page read from s; the stream stays pending while pages follow (not
// after a page cut short).
int page_of(stream_ptr s, row_target &target, read_context_s &rc) {
  s->rc = &rc;
  rc.georef = georef_from_tiff(s->tif);
  int r = read_page(s.get(), target);
  // a chain of directories that loops back ends after its last new one
  s->pages++;
  if (r != 0) return r;
  const uint64_t end = directory_extent(s.get());
  if (end > s->extent) s->extent = end;
  if (tiff_lib().TIFFLastDirectory(s->tif))
    tell_images_after(s.get());
  else if (s->pages != s->loop_after)
    rc.tiff = std::move(s);
  return r;
}

} // namespace

int tiff_decode(FILE *f, int c1, int c2, row_target &target, read_context_s &rc) {
  rc.tiff.reset();
  stream_ptr s(new tiff_stream);
  s->rc = &rc;
  s->f = f;
  size_t n = 2;
  if (!s->data.resize(1 << 16)) return -1;
  s->data.data()[0] = (unsigned char)c1;
  s->data.data()[1] = (unsigned char)c2;
  for (;;) {
    if (n == s->data.size() && !s->data.resize(2 * n)) return -1;
    size_t k = std::fread(s->data.data() + n, 1, s->data.size() - n, f);
    n += k;
    if (k == 0) break;
  }
  if (std::ferror(f)) return -1;
  s->data.resize(n);
  unsigned char magic = c1 == 'I' ? s->data.data()[2] : n > 3 ? s->data.data()[3] : 0;
  if (n < 4 || (magic != 42 && magic != 43)) return -4;

  if (!tiff_available()) return fail(s.get(), "the TIFF library cannot be loaded");
  georef_register_tiff_tags();
  s->tif = open_handle(s.get(), &s->at);
  if (!s->tif) return fail(s.get(), "cannot open");
  s->loop_after = directories_before_loop(s->data);
  if (s->loop_after) {
    char text[96];
    std::snprintf(text, sizeof text, "the directories loop back after page %d; the rest is ignored",
                  s->loop_after);
    warn(rc, "tiff", text);
  }
  return page_of(std::move(s), target, rc);
}

int tiff_next_page(FILE *f, row_target &target, read_context_s &rc) {
  // A stream is continued only while it is the one that was read to its
  // end; another stream (even at the same address) starts afresh.
  stream_ptr s = std::move(rc.tiff);
  if (!s || s->f != f || !std::feof(f)) return -3;
  s->error[0] = '\0';
  s->rc = &rc;
  if (!tiff_lib().TIFFReadDirectory(s->tif)) return fail(s.get(), "cannot read the next directory");
  return page_of(std::move(s), target, rc);
}

} // namespace raster_detail
