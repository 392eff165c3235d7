// Purpose: what the readers' fuzz targets share.
#ifndef LUMARIC_FUZZ_SUPPORT_H
#define LUMARIC_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "raster/bitmap_io.h"
#include "raster/colour_io.h"
#include "raster/greymap.h"
#include "raster/read_context.h"

// Claimed sizes beyond this are refused by the allocator, so that lying
// headers take the out-of-memory path instead of ending the run.
extern "C" const char *__asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=1";
}

// Claims beyond 16 M pixels are refused as over the pixel limit, so that
// the fuzzer spends its time on parsing rather than on filling pictures
// that a few bytes claim (a G4 TIFF strip fills every row it claims).
inline read_context_t fuzz_context(int background = 0xffffff) {
  read_context_t rc;
  rc.max_pixels = 1 << 24;
  rc.background = background;
  return rc;
}

// Only small images are written and printed: those walk every row (a
// zero width with a huge height included).
inline bool small(int w, int h) { return (int64_t)(w > 0 ? w : 1) * (h > 0 ? h : 1) <= (1 << 20); }

// Every byte of a colour image read, so that a row that was not made
// shows.
inline unsigned rgb_visit(const rgb_image_t &img) {
  unsigned sum = 0;
  if (!img.pix) return sum; // white: no pixel arrived
  for (size_t i = 0, n = (size_t)img.w * img.h * img.channels; i < n; i++) sum += img.pix[i];
  return sum;
}

// Every image of an input of one format (its first bytes `signature`)
// through the three readers, the small ones written or visited: the bitmap
// reader with two thresholds and backgrounds, the greymap reader as it is,
// the colour reader with two backgrounds.
inline int read_format(const uint8_t *data, size_t size, const char *signature) {
  static FILE *sink = std::fopen("/dev/null", "wb");
  const size_t n = std::strlen(signature);
  if (size < n || std::memcmp(data, signature, n) != 0) return 0;
  for (int pass = 0; pass < 3; pass++) {
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;
    read_context_t rc = fuzz_context();
    for (int i = 0; i < 8; i++) {
      int r;
      rc.background = i % 2 ? 0x336699 : 0xffffff;
      if (pass == 0) {
        lumaric_bitmap_t *bm = nullptr;
        r = bm_read(rc, f, i % 2 ? 0.0 : 0.5, &bm).code;
        if (r == 0 || r == 1) {
          if (small(bm->w, bm->h)) bm_writepbm(sink, bm);
          bm_free(bm);
        }
      } else if (pass == 2) {
        rgb_image_t img;
        r = rgb_read(rc, f, &img).code;
        if ((r == 0 || r == 1) && small(img.w, img.h)) rgb_visit(img);
      } else {
        greymap_t *gm = nullptr;
        r = gm_read(rc, f, &gm).code;
        if (r == 0 || r == 1) {
          if (small(gm->w, gm->h)) gm_writepgm(sink, gm, nullptr, 1, GM_MODE_CLAMP, 1.0);
          gm_free(gm);
        }
      }
      if (r != 0) break;
    }
    std::fclose(f);
  }
  return 0;
}

#endif
