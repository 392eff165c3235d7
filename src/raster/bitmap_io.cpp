// Purpose: reading PNM, BMP, PNG, JPEG and TIFF images into bitmaps (grey and colour are
// thresholded), writing raw PBM, and a text picture for debugging.
#include "bitmap_io.h"

#include <cerrno>
#include <new>

#include "image_reader.h"

const char *bm_read_error = nullptr;

namespace {

// Stores pixels into a bitmap: a value is 1 for black, 0 for white.
class bm_sink {
public:
  static constexpr bool CHECK_MASKS = true;

  explicit bm_sink(double threshold) : threshold_(threshold) {}
  ~bm_sink() { bm_free(bm_); }
  bm_sink(const bm_sink &) = delete;
  bm_sink &operator=(const bm_sink &) = delete;

  int alloc(int w, int h) {
    bm_ = bm_alloc(w, h);
    return bm_ ? 0 : -1;
  }
  int width() const { return bm_->w; }
  int bw(bool black) const { return black; }
  // Compared in double: the exact sample against the scaled limit.
  int grey(long long v, long long maxval) const { return (double)v <= threshold_ * (double)maxval; }
  int rgb(long long r, long long g, long long b, long long maxval) const {
    return (double)(r + g + b) <= (threshold_ * 3) * (double)maxval;
  }
  // A 1-bit BMP is stored as its bytes, complemented when colour 0 is the
  // darker one; the palette's own black/white decision is not used.
  void bmp1_values(const raster_detail::bmp_palette &pal, int *v0, int *v1) const {
    bool complement = pal.bright[0] < pal.bright[1];
    *v0 = complement;
    *v1 = !complement;
  }
  void put(int x, int y, int value) { bm_put_pixel(bm_, x, y, value); }
  // The byte goes into the row as it is (complemented when bit 1 is white),
  // unused bits of a row's last byte included.
  void put_byte(int y, int i, unsigned c, int, int v1) {
    if (!v1) c = ~c & 0xffu;
    lumaric_word *word = bm_scanline(bm_, y) + i / 4;
    int shift = 24 - 8 * (i % 4);
    *word = (*word & ~((lumaric_word)0xff << shift)) | (lumaric_word)c << shift;
  }
  int set_height(int h) { return bm_set_height(bm_, h) ? -1 : 0; }
  void reverse() { bm_reverse_rows(bm_); }
  lumaric_bitmap_t *release() {
    lumaric_bitmap_t *bm = bm_;
    bm_ = nullptr;
    return bm;
  }

private:
  double threshold_;
  lumaric_bitmap_t *bm_ = nullptr;
};

} // namespace

int bm_read(FILE *f, double threshold, lumaric_bitmap_t **bmp, int background) {
  try {
    bm_sink sink(threshold);
    int r = raster_detail::image_read(f, sink, background, bm_read_error);
    if (r == 0 || r == 1) *bmp = sink.release();
    return r;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

void bm_writepbm(FILE *f, const lumaric_bitmap_t *bm) {
  std::fprintf(f, "P4\n%d %d\n", bm->w, bm->h);
  ptrdiff_t bytes = ((ptrdiff_t)bm->w + 7) / 8;
  for (ptrdiff_t y = (ptrdiff_t)bm->h - 1; y >= 0; y--) {
    const lumaric_word *row = bm_scanline(bm, y);
    for (ptrdiff_t i = 0; i < bytes; i++)
      std::putc((int)(row[i / 4] >> (24 - 8 * (i % 4)) & 0xff), f);
  }
}

int bm_print(FILE *f, const lumaric_bitmap_t *bm) {
  raster_detail::text_picture(f, bm->w, bm->h,
                              [bm](long long x0, long long x1, long long y0, long long y1) {
                                for (long long y = y0; y < y1; y++)
                                  for (long long x = x0; x < x1; x++)
                                    if (bm_get_pixel(bm, (int)x, (int)y)) return '*';
                                return ' ';
                              });
  return 0;
}
