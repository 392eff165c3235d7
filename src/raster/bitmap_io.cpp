// Purpose: reading PNM, BMP, PNG, JPEG and TIFF images into bitmaps (grey and colour are
// thresholded), writing raw PBM, and a text picture for debugging.
#include "raster/bitmap_io.h"

#include <cstdint>
#include <cstring>

#include "raster/image_reader.h"

namespace {

// Stores pixels into a bitmap: a value is 1 for black, 0 for white.  Rows
// get their room as they arrive; the record is made when the read ends.
class bm_sink : public raster_detail::stored_rows {
public:
  static constexpr bool CHECK_MASKS = true;

  explicit bm_sink(double threshold) : threshold_(threshold) {}
  ~bm_sink() { bm_free(bm_); }
  bm_sink(const bm_sink &) = delete;
  bm_sink &operator=(const bm_sink &) = delete;

  int alloc(int w, int h) { return claim(w, (size_t)bm_dy_for_width(w) * sizeof(lumaric_word), h); }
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
  void put(int x, int y, int value) {
    if (x < 0 || x >= w_ || y < 0 || y >= store_.height) return;
    if (!row(y)) return;
    lumaric_word *word = words(y) + x / BM_WORDBITS;
    if (value)
      *word |= bm_mask(x);
    else
      *word &= ~bm_mask(x);
    stored_ = true;
  }
  // Whole words: the row's words from x0 on hold nothing yet.
  void put_run(int y, int x0, int n, const int *values) {
    lumaric_word *word = words(y) + x0 / BM_WORDBITS;
    for (int i = 0; i < n; i += BM_WORDBITS, word++) {
      int m = n - i < BM_WORDBITS ? n - i : BM_WORDBITS;
      lumaric_word v = 0;
      for (int k = 0; k < m; k++) v |= (lumaric_word)(values[i + k] != 0) << (31 - k);
      *word = v;
    }
    stored_ |= n > 0;
  }
  // The bytes go into the row as they are (complemented when bit 1 is
  // white), unused bits of a row's last byte included.
  void put_bytes(int y, int i0, const unsigned char *p, int n, int, int v1) {
    lumaric_word flip = v1 ? 0 : BM_ALLBITS;
    lumaric_word *word = words(y) + i0 / 4;
    // whole words at once: their bytes most significant first
    int i = 0;
    for (; i + 4 <= n; i += 4, word++) {
      uint32_t v;
      std::memcpy(&v, p + i, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      v = __builtin_bswap32(v);
#endif
      *word = (lumaric_word)v ^ flip;
    }
    for (; i < n; i += 4, word++) {
      lumaric_word v = 0;
      for (int k = 0; k < 4 && i + k < n; k++) v |= (lumaric_word)p[i + k] << (24 - 8 * k);
      lumaric_word used = n - i >= 4 ? BM_ALLBITS : ~(BM_ALLBITS >> (8 * (n - i)));
      *word = (v ^ flip) & used;
    }
    stored_ |= n > 0;
  }
  int finish(int rows, bool turn) {
    if (!store_.resize(rows)) return -1;
    kept_ = rows;
    bm_ = static_cast<lumaric_bitmap_t *>(std::malloc(sizeof(lumaric_bitmap_t)));
    if (!bm_) return -1;
    bm_->w = w_;
    bm_->h = rows;
    bm_->dy = bm_dy_for_width(w_);
    bm_->map = reinterpret_cast<lumaric_word *>(store_.release());
    if (turn) bm_reverse_rows(bm_);
    return 0;
  }
  lumaric_bitmap_t *release() {
    lumaric_bitmap_t *bm = bm_;
    bm_ = nullptr;
    return bm;
  }

private:
  lumaric_word *words(int y) { return reinterpret_cast<lumaric_word *>(store_.row(y)); }

  double threshold_;
  lumaric_bitmap_t *bm_ = nullptr;
};

} // namespace

status_t bm_read(read_context_t &rc, FILE *f, double threshold, lumaric_bitmap_t **bmp) {
  bm_sink sink(threshold);
  return raster_detail::image_read_into(f, sink, rc, [&] { *bmp = sink.release(); });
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
