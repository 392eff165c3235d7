// Purpose: reading PNM, BMP, PNG, JPEG and TIFF images as colour pixels.
#include "raster/colour_io.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "raster/image_reader.h"

namespace {

// Stores pixels as RGB bytes, three a pixel.  Rows get their room as they
// arrive, zero-filled, so a header that lies costs nothing while the data
// are missing; the bytes are stored complemented, so that room the data
// never reach is white, and turned back when the read ends.  An image that
// colour tracing cannot hold is refused by its size at once; one whose
// data stored nothing keeps no pixels.
class rgb_sink : public raster_detail::stored_rows {
public:
  static constexpr bool CHECK_MASKS = true;
  static constexpr long long MAX_PIXELS = RGB_MAX_PIXELS;
  static constexpr const char *TOO_LARGE =
      "image of %d x %d pixels is too large for colour tracing (at most %lld)";

  int alloc(int w, int h) { return claim(w, (size_t)w * 3, h); }
  int bw(bool black) const { return black ? 0 : 0xffffff; }
  // A sample scaled to 0..255 with rounding; junk above maxval is white.
  static int scale(long long v, long long maxval) {
    if (v >= maxval) return 255;
    return (int)((v * 255 + maxval / 2) / maxval);
  }
  int grey(long long v, long long maxval) const { return scale(v, maxval) * 0x010101; }
  int rgb(long long r, long long g, long long b, long long maxval) const {
    return scale(r, maxval) << 16 | scale(g, maxval) << 8 | scale(b, maxval);
  }
  void bmp1_values(const raster_detail::bmp_palette &pal, int *v0, int *v1) const {
    *v0 = pal.at(0);
    *v1 = pal.at(1);
  }
  // Room for row y (none beyond the limit); a failure is also kept for
  // failed().
  bool row(int y) {
    if ((long long)(y + 1) * w_ > RGB_MAX_PIXELS || store_.reserve(y + 1)) return true;
    failed_ = true;
    return false;
  }
  void put(int x, int y, int value) {
    if (x < 0 || x >= w_ || y < 0 || y >= store_.height) return;
    if (uint8_t *r = room(y)) {
      set(r + 3 * (size_t)x, value);
      stored_ = true;
    }
  }
  // A whole row of 8-bit red, green and blue samples, as put stores them.
  void put_rgb8_row(int y, const unsigned char *s) {
    uint8_t *r = y >= 0 && y < store_.height ? room(y) : nullptr;
    if (!r) return;
    for (size_t i = 0, n = (size_t)w_ * 3; i < n; i++) r[i] = (uint8_t)~s[i];
    stored_ = true;
  }
  void put_run(int y, int x0, int n, const int *values) {
    uint8_t *r = n > 0 ? room(y) : nullptr;
    if (!r) return;
    for (int i = 0; i < n; i++) set(r + 3 * ((size_t)x0 + i), values[i]);
    stored_ = true;
  }
  // Eight pixels a byte, most significant bit first; none at or beyond the
  // width.
  void put_bytes(int y, int i0, const unsigned char *p, int n, int v0, int v1) {
    uint8_t *r = n > 0 ? room(y) : nullptr;
    if (!r) return;
    for (long long x = 8LL * i0, end = x + 8LL * n; x < end && x < w_; x++)
      set(r + 3 * x, (p[x / 8 - i0] & (0x80u >> (x % 8))) ? v1 : v0);
    stored_ = true;
  }
  // Stored rows come top first when turned, bottom first otherwise.
  int finish(int rows, bool turn) {
    kept_ = rows;
    if (failed_) {
      errno = ENOMEM; // a failed store: the reading since may have set errno
      return -1;
    }
    if (!stored_) return 0;
    if (!fits(rows) || !store_.resize(rows)) return -1;
    const size_t row_bytes = (size_t)w_ * 3;
    for (int y = 0; y < rows; y++) {
      uint8_t *p = store_.row(y);
      for (size_t i = 0; i < row_bytes; i++) p[i] = (uint8_t)~p[i];
    }
    if (!turn)
      for (int y = 0, z = rows - 1; y < z; y++, z--)
        std::swap_ranges(store_.row(y), store_.row(y) + row_bytes, store_.row(z));
    return 0;
  }
  void take(rgb_image_t *img) {
    img->w = w_;
    img->h = kept_;
    img->channels = 3;
    img->pix.reset(empty() || !stored_ ? nullptr : store_.release());
  }

private:
  // Row y's storage, made as needed; null (a failure) beyond the limit.
  uint8_t *room(int y) {
    if (y >= store_.rows && (!row(y) || y >= store_.rows)) {
      failed_ = true;
      errno = ENOMEM;
      return nullptr;
    }
    return store_.row(y);
  }
  static void set(uint8_t *p, int value) {
    p[0] = (uint8_t) ~(value >> 16);
    p[1] = (uint8_t) ~(value >> 8);
    p[2] = (uint8_t)~value;
  }
  bool fits(int rows) {
    if ((long long)rows * w_ <= RGB_MAX_PIXELS) return true;
    errno = ENOMEM;
    return false;
  }
};

} // namespace

status_t rgb_read(read_context_t &rc, FILE *f, rgb_image_t *img) {
  rgb_sink sink;
  return raster_detail::image_read_into(f, sink, rc, [&] { sink.take(img); });
}
