// Purpose: the greymap (signed 16-bit grey raster, 0 black, 255 white), its
// basic operations, reading images (PNM, BMP, PNG, JPEG, TIFF) into greymaps, writing PGM,
// and a text picture for debugging.
#include "raster/greymap.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zeroed_block.h"
#include "raster/image_reader.h"

namespace {

// |w| * h * 2 bytes, or -1 when the product does not fit ptrdiff_t.
ptrdiff_t gm_data_size(int w, int h) {
  ptrdiff_t aw = w < 0 ? -(ptrdiff_t)w : (ptrdiff_t)w;
  ptrdiff_t size;
  if (h < 0 || __builtin_mul_overflow(aw, (ptrdiff_t)h, &size) ||
      __builtin_mul_overflow(size, (ptrdiff_t)sizeof(gm_sample_t), &size))
    return -1;
  return size;
}

void gm_reverse_rows(greymap_t *gm) {
  if (gm->h <= 1) return;
  gm->map = gm_scanline(gm, gm->h - 1);
  gm->dy = -gm->dy;
}

// Stores samples into a greymap, keeping the low 16 bits of each value.
// Rows get their room as they arrive; the record is made when the read ends.
class gm_sink : public raster_detail::stored_rows {
public:
  static constexpr bool CHECK_MASKS = false;

  gm_sink() = default;
  ~gm_sink() { gm_free(gm_); }
  gm_sink(const gm_sink &) = delete;
  gm_sink &operator=(const gm_sink &) = delete;

  int alloc(int w, int h) { return claim(w, (size_t)w * sizeof(gm_sample_t), h); }
  int bw(bool black) const { return black ? 0 : 255; }
  int grey(long long v, long long maxval) const { return (gm_sample_t)(v * 255 / maxval); }
  int rgb(long long r, long long g, long long b, long long maxval) const {
    return (gm_sample_t)((r + g + b) * 85 / maxval);
  }
  // A 1-bit BMP takes its two palette values as they are.
  void bmp1_values(const raster_detail::bmp_palette &pal, int *v0, int *v1) const {
    *v0 = pal.at(0);
    *v1 = pal.at(1);
  }
  void put(int x, int y, int value) {
    if (x < 0 || x >= w_ || y < 0 || y >= store_.height) return;
    if (!row(y)) return;
    samples(y)[x] = (gm_sample_t)value;
    stored_ = true;
  }
  void put_run(int y, int x0, int n, const int *values) {
    gm_sample_t *p = samples(y) + x0;
    for (int i = 0; i < n; i++) p[i] = (gm_sample_t)values[i];
    stored_ |= n > 0;
  }
  // Eight pixels a byte, most significant bit first; none at or beyond the
  // width.
  void put_bytes(int y, int i0, const unsigned char *p, int n, int v0, int v1) {
    gm_sample_t *row = samples(y);
    for (long long x = 8LL * i0, end = x + 8LL * n; x < end && x < w_; x++)
      row[x] = (gm_sample_t)((p[x / 8 - i0] & (0x80u >> (x % 8))) ? v1 : v0);
    stored_ |= n > 0;
  }
  int finish(int rows, bool turn) {
    if (!store_.resize(rows)) return -1;
    kept_ = rows;
    gm_ = static_cast<greymap_t *>(std::malloc(sizeof(greymap_t)));
    if (!gm_) return -1;
    gm_->w = w_;
    gm_->h = rows;
    gm_->dy = w_;
    gm_->base = gm_->map = reinterpret_cast<gm_sample_t *>(store_.release());
    if (turn) gm_reverse_rows(gm_);
    return 0;
  }
  greymap_t *release() {
    greymap_t *gm = gm_;
    gm_ = nullptr;
    return gm;
  }

private:
  gm_sample_t *samples(int y) { return reinterpret_cast<gm_sample_t *>(store_.row(y)); }

  greymap_t *gm_ = nullptr;
};

} // namespace

// A sample mapped into 0..255 by a write mode.
int gm_map_sample(int v, int mode) {
  switch (mode) {
  case GM_MODE_FOLD:
    if (v >= 256) v = 510 - v;
    if (v < 0) v = 0;
    break;
  case GM_MODE_FOLD_PERIODIC:
    v %= 510;
    if (v < 0) v += 510;
    if (v >= 256) v = 510 - v;
    break;
  case GM_MODE_CLAMP_INVERTED:
    v = 510 - v;
    break;
  default:
    break;
  }
  // Clamping for GM_MODE_CLAMP and GM_MODE_CLAMP_INVERTED; for other modes
  // it only keeps an out-of-range sample inside the gamma table.
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

namespace {

// Integer part of a table entry; NaN and values beyond int (from a gamma
// of zero or near zero) saturate instead of being undefined.
int gm_table_entry(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT_MAX;
  if (d <= -2147483648.0) return INT_MIN;
  return (int)d;
}

} // namespace

greymap_t *gm_new(int w, int h) {
  ptrdiff_t size = gm_data_size(w, h);
  if (size < 0) {
    errno = ENOMEM;
    return nullptr;
  }
  if (size == 0) size = sizeof(gm_sample_t);
  auto *gm = static_cast<greymap_t *>(std::malloc(sizeof(greymap_t)));
  if (!gm) return nullptr;
  gm->base = static_cast<gm_sample_t *>(zeroed_block((size_t)size));
  if (!gm->base) {
    std::free(gm);
    return nullptr;
  }
  gm->w = w;
  gm->h = h;
  gm->dy = w;
  gm->map = gm->base;
  return gm;
}

void gm_free(greymap_t *gm) {
  if (gm) std::free(gm->base);
  std::free(gm);
}

greymap_t *gm_dup(const greymap_t *gm) {
  greymap_t *c = gm_new(gm->w, gm->h);
  if (!c) return nullptr;
  size_t row = gm->w > 0 ? (size_t)gm->w * sizeof(gm_sample_t) : 0;
  for (int y = 0; row && y < gm->h; y++) std::memcpy(gm_scanline(c, y), gm_scanline(gm, y), row);
  return c;
}

void gm_clear(greymap_t *gm, int b) {
  if (b == 0) {
    std::memset(gm->base, 0, (size_t)gm_data_size(gm->w, gm->h));
    return;
  }
  for (int y = 0; gm->w > 0 && y < gm->h; y++)
    for (int x = 0; x < gm->w; x++) gm_uput(gm, x, y, b);
}

status_t gm_read(read_context_t &rc, FILE *f, greymap_t **gmp) {
  gm_sink sink;
  return raster_detail::image_read_into(f, sink, rc, [&] { *gmp = sink.release(); });
}

int gm_writepgm(FILE *f, const greymap_t *gm, const char *comment, int raw, int mode,
                double gamma) {
  int gammatable[256];
  if (gamma == 1.0) {
    for (int i = 0; i < 256; i++) gammatable[i] = i;
  } else {
    gammatable[0] = 0;
    // 255 * (i/255)^(1/gamma), rounded by adding 0.5 and truncating.
    for (int i = 1; i < 256; i++)
      gammatable[i] = gm_table_entry(255 * std::exp(std::log(i / 255.0) / gamma) + 0.5);
  }
  std::fputs(raw ? "P5\n" : "P2\n", f);
  if (comment && *comment) std::fprintf(f, "# %s\n", comment);
  std::fprintf(f, "%d %d 255\n", gm->w, gm->h);
  for (int y = gm->h - 1; gm->w > 0 && y >= 0; y--) {
    for (int x = 0; x < gm->w; x++) {
      int v = gammatable[gm_map_sample(gm_uget(gm, x, y), mode)];
      if (raw)
        std::putc(v, f);
      else
        std::fprintf(f, "%d%c", v, x == gm->w - 1 ? '\n' : ' ');
    }
  }
  return 0;
}

int gm_print(FILE *f, const greymap_t *gm) {
  static const char chars[] = "*#=- ";
  raster_detail::text_picture(f, gm->w, gm->h,
                              [gm](long long x0, long long x1, long long y0, long long y1) {
                                long long sum = 0, count = 0;
                                for (long long y = y0; y < y1; y++)
                                  for (long long x = x0; x < x1; x++) {
                                    sum += gm_bget(gm, (int)x, (int)y);
                                    count++;
                                  }
                                long long i = count ? 5 * sum / (256 * count) : 0;
                                // Samples outside 0..255 would index past the text.
                                return chars[i < 0 ? 0 : i > 4 ? 4 : i];
                              });
  return 0;
}
