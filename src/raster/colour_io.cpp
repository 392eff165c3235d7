// Purpose: reading PNM and BMP images as colour pixels.
#include "colour_io.h"

#include <cerrno>
#include <new>

#include "image_reader.h"

const char *rgb_read_error = nullptr;

namespace {

// Stores pixels as 0xRRGGBB values, rows in reading order until reverse().
class rgb_sink {
public:
  static constexpr bool CHECK_MASKS = true;
  static constexpr long long MAX_PIXELS = 1LL << 28;

  // Rows are added as they arrive, so a header that lies costs nothing
  // while the data are missing; an image too large to hold in colour fails
  // (as memory) when its rows are needed.
  int alloc(int w, int h) {
    w_ = w;
    h_ = h;
    return 0;
  }
  int width() const { return w_; }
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
  void put(int x, int y, int value) {
    if (x < 0 || x >= w_ || y < 0 || y >= h_) return;
    grow(y);
    rows_[(size_t)y * w_ + x] = (uint32_t)value;
  }
  void put_byte(int y, int i, unsigned c, int v0, int v1) {
    for (int k = 0; k < 8; k++) put(8 * i + k, y, (c & (0x80u >> k)) ? v1 : v0);
  }
  int set_height(int h) {
    h_ = h;
    grow(h - 1);
    rows_.resize((size_t)h * w_);
    return 0;
  }
  // Turning is only noted: stored row 0 is the image's bottom row after an
  // even number of turns, its top row after an odd one.
  void reverse() { reversed_ = !reversed_; }

  // The pixels, top row first.
  void take(rgb_image_t *img) {
    grow(h_ - 1);
    img->w = w_;
    img->h = h_;
    img->channels = 3;
    img->pix.resize((size_t)w_ * h_ * 3);
    for (int y = 0; y < h_; y++) {
      int src = reversed_ ? y : h_ - 1 - y;
      const uint32_t *row = &rows_[(size_t)src * w_];
      uint8_t *out = &img->pix[(size_t)y * w_ * 3];
      for (int x = 0; x < w_; x++) {
        out[3 * x] = (uint8_t)(row[x] >> 16);
        out[3 * x + 1] = (uint8_t)(row[x] >> 8);
        out[3 * x + 2] = (uint8_t)row[x];
      }
    }
  }

private:
  void grow(int y) {
    if (y < 0 || w_ == 0) return;
    size_t need = ((size_t)y + 1) * w_;
    if (need > (size_t)MAX_PIXELS) throw std::bad_alloc();
    if (rows_.size() < need) rows_.resize(need, 0xffffff);
  }
  int w_ = 0, h_ = 0;
  bool reversed_ = false;
  std::vector<uint32_t> rows_;
};

} // namespace

int rgb_read(FILE *f, rgb_image_t *img, int background) {
  try {
    rgb_sink sink;
    int r = raster_detail::image_read(f, sink, background, rgb_read_error);
    if (r == 0 || r == 1) sink.take(img);
    return r;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}
