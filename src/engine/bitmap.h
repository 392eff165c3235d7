// Purpose: the bilevel bitmap record's operations, shared by the engine, the
// readers and both programs.  Inline, so greyfold needs no engine library.
//
// Row and word offsets are computed in ptrdiff_t: a bitmap may hold more than
// 2^31 words, and no product may wrap.
#ifndef LUMARIC_BITMAP_H
#define LUMARIC_BITMAP_H

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/zeroed_block.h"
#include "zedadivudo/zedadivudo.h"

constexpr int BM_WORDBITS = 32;
constexpr lumaric_word BM_HIBIT = 0x80000000u;
constexpr lumaric_word BM_ALLBITS = 0xffffffffu;

// Words of one row of a new bitmap of width w.
inline int32_t bm_dy_for_width(int32_t w) { return w == 0 ? 0 : (w - 1) / BM_WORDBITS + 1; }

// |dy| * h * 4 bytes, or -1 when the product does not fit ptrdiff_t.
inline ptrdiff_t bm_data_size(int32_t dy, int32_t h) {
  ptrdiff_t ady = dy < 0 ? -(ptrdiff_t)dy : (ptrdiff_t)dy;
  ptrdiff_t size;
  if (h < 0 || __builtin_mul_overflow(ady, (ptrdiff_t)h, &size) ||
      __builtin_mul_overflow(size, (ptrdiff_t)4, &size))
    return -1;
  return size;
}

// A bitmap the trace can read: sizes not negative, a stride holding a whole
// row, and a data area wherever there are rows to read.
inline bool bm_valid(const lumaric_bitmap_t *bm) {
  if (bm->w < 0 || bm->h < 0) return false;
  int64_t ady = bm->dy < 0 ? -(int64_t)bm->dy : (int64_t)bm->dy;
  if (ady < bm_dy_for_width(bm->w)) return false;
  ptrdiff_t size = bm_data_size(bm->dy, bm->h);
  return size >= 0 && (bm->map || size == 0);
}

inline lumaric_word *bm_scanline(const lumaric_bitmap_t *bm, ptrdiff_t y) {
  return bm->map + y * (ptrdiff_t)bm->dy;
}
inline lumaric_word *bm_index(const lumaric_bitmap_t *bm, ptrdiff_t x, ptrdiff_t y) {
  return bm_scanline(bm, y) + x / BM_WORDBITS;
}
inline lumaric_word bm_mask(int x) { return BM_HIBIT >> (x & (BM_WORDBITS - 1)); }
inline bool bm_range(int x, int a) { return x >= 0 && x < a; }
inline bool bm_safe(const lumaric_bitmap_t *bm, int x, int y) {
  return bm_range(x, bm->w) && bm_range(y, bm->h);
}

inline int bm_get_pixel_unchecked(const lumaric_bitmap_t *bm, int x, int y) {
  return (*bm_index(bm, x, y) & bm_mask(x)) != 0;
}
inline void bm_put_pixel_unchecked(lumaric_bitmap_t *bm, int x, int y, int b) {
  if (b)
    *bm_index(bm, x, y) |= bm_mask(x);
  else
    *bm_index(bm, x, y) &= ~bm_mask(x);
}
inline int bm_get_pixel(const lumaric_bitmap_t *bm, int x, int y) {
  return bm_safe(bm, x, y) ? bm_get_pixel_unchecked(bm, x, y) : 0;
}
inline void bm_put_pixel(lumaric_bitmap_t *bm, int x, int y, int b) {
  if (bm_safe(bm, x, y)) bm_put_pixel_unchecked(bm, x, y, b);
}

// Start of the data block: with negative dy the top row lies lowest.
inline lumaric_word *bm_data_start(const lumaric_bitmap_t *bm) {
  if (bm->dy >= 0 || bm->h == 0) return bm->map;
  return bm_scanline(bm, bm->h - 1);
}

inline void bm_free(lumaric_bitmap_t *bm) {
  if (bm && bm->map) std::free(bm_data_start(bm));
  std::free(bm);
}

// New zero-filled (all white) bitmap, or null with errno set.
inline lumaric_bitmap_t *bm_alloc(int32_t w, int32_t h) {
  if (w < 0 || h < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int32_t dy = bm_dy_for_width(w);
  ptrdiff_t size = bm_data_size(dy, h);
  if (size < 0) {
    errno = ENOMEM;
    return nullptr;
  }
  if (size == 0) size = 4;
  auto *bm = static_cast<lumaric_bitmap_t *>(std::malloc(sizeof(lumaric_bitmap_t)));
  if (!bm) return nullptr;
  bm->w = w;
  bm->h = h;
  bm->dy = dy;
  bm->map = static_cast<lumaric_word *>(zeroed_block((size_t)size));
  if (!bm->map) {
    std::free(bm);
    return nullptr;
  }
  return bm;
}

// Copy with positive dy, same pixels (row order kept).
inline lumaric_bitmap_t *bm_copy(const lumaric_bitmap_t *bm) {
  lumaric_bitmap_t *c = bm_alloc(bm->w, bm->h);
  if (!c) return nullptr;
  // Rows of no words have nothing to copy (and the map may be null then).
  // Blocks of zero words are left as the zeroed allocation made them, so the
  // untouched pages of a huge white bitmap are read but never written.
  constexpr int32_t block = 1024;
  for (int32_t y = 0; c->dy > 0 && y < bm->h; y++) {
    const lumaric_word *from = bm_scanline(bm, y);
    lumaric_word *to = bm_scanline(c, y);
    for (int32_t i = 0; i < c->dy; i += block) {
      int32_t n = c->dy - i < block ? c->dy - i : block;
      bool zero = true;
      for (int32_t k = 0; zero && k < n; k++) zero = from[i + k] == 0;
      if (!zero) std::memcpy(to + i, from + i, (size_t)n * sizeof(lumaric_word));
    }
  }
  return c;
}

inline void bm_zero(lumaric_bitmap_t *bm) {
  ptrdiff_t size = bm_data_size(bm->dy, bm->h);
  std::memset(bm_data_start(bm), 0, (size_t)size);
}

// Complement every word of every row, padding included.
inline void bm_negate(lumaric_bitmap_t *bm) {
  int32_t ady = bm->dy < 0 ? -bm->dy : bm->dy;
  for (int32_t y = 0; y < bm->h; y++) {
    lumaric_word *p = bm_scanline(bm, y);
    for (int32_t i = 0; i < ady; i++) p[i] = ~p[i];
  }
}

// Upside down without moving data: row y becomes row h-1-y.
inline void bm_reverse_rows(lumaric_bitmap_t *bm) {
  if (bm->h <= 1) return;
  bm->map = bm_scanline(bm, bm->h - 1);
  bm->dy = -bm->dy;
}

// Change the height; rows are added or cut at the top for dy > 0 and at the
// bottom for dy < 0.  New rows are uninitialised.  1 on failure, errno set,
// the bitmap unchanged.  The block is resized at its start, and with
// negative dy row 0 (the highest in memory) is found again from the new
// height; the orientation is kept whatever the old and new heights.
inline int bm_set_height(lumaric_bitmap_t *bm, int32_t h) {
  ptrdiff_t newsize = h < 0 ? -1 : bm_data_size(bm->dy, h);
  if (newsize < 0) {
    errno = ENOMEM;
    return 1;
  }
  if (newsize == 0) newsize = 4;
  void *p = std::realloc(bm_data_start(bm), (size_t)newsize);
  if (!p) return 1;
  bm->map = static_cast<lumaric_word *>(p);
  bm->h = h;
  if (bm->dy < 0 && h > 0) bm->map += (ptrdiff_t)(h - 1) * -(ptrdiff_t)bm->dy;
  return 0;
}

#endif
