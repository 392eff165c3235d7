// Purpose: the greymap (signed 16-bit grey raster), its reader and writer.
#ifndef LUMARIC_GREYMAP_H
#define LUMARIC_GREYMAP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/status.h"
#include "raster/read_context.h"

typedef int16_t gm_sample_t;

// Sample (x, y) is map[y*dy + x]; row 0 is the bottom row.
struct greymap_s {
  int w, h;
  int dy;
  gm_sample_t *base; // the storage block (released)
  gm_sample_t *map;  // start of row 0
};
typedef struct greymap_s greymap_t;

constexpr int GM_MODE_FOLD = 1;
constexpr int GM_MODE_FOLD_PERIODIC = 2;
constexpr int GM_MODE_CLAMP = 3;
constexpr int GM_MODE_CLAMP_INVERTED = 4;

// Offsets in ptrdiff_t: no product wraps on big greymaps.
inline gm_sample_t *gm_scanline(const greymap_t *gm, ptrdiff_t y) {
  return gm->map + y * (ptrdiff_t)gm->dy;
}
inline gm_sample_t *gm_index(const greymap_t *gm, ptrdiff_t x, ptrdiff_t y) {
  return gm_scanline(gm, y) + x;
}
inline bool gm_safe(const greymap_t *gm, int x, int y) {
  return x >= 0 && x < gm->w && y >= 0 && y < gm->h;
}
inline int gm_uget(const greymap_t *gm, int x, int y) { return *gm_index(gm, x, y); }
inline void gm_uput(greymap_t *gm, int x, int y, int b) { *gm_index(gm, x, y) = (gm_sample_t)b; }
inline void gm_uinc(greymap_t *gm, int x, int y, int b) {
  gm_sample_t *p = gm_index(gm, x, y);
  *p = (gm_sample_t)(*p + b);
}
// Checked access: reads outside give 0, writes outside are ignored.
inline int gm_bget(const greymap_t *gm, int x, int y) {
  return gm_safe(gm, x, y) ? gm_uget(gm, x, y) : 0;
}
inline void gm_bput(greymap_t *gm, int x, int y, int b) {
  if (gm_safe(gm, x, y)) gm_uput(gm, x, y, b);
}
inline void gm_binc(greymap_t *gm, int x, int y, int b) {
  if (gm_safe(gm, x, y)) gm_uinc(gm, x, y, b);
}

greymap_t *gm_new(int w, int h);
// A sample mapped into 0..255 by a write mode (GM_MODE_*).
int gm_map_sample(int v, int mode);
void gm_free(greymap_t *gm);
greymap_t *gm_dup(const greymap_t *gm);
void gm_clear(greymap_t *gm, int b);

// Read one image (results as bm_read) with rc's limits and background.
status_t gm_read(read_context_t &rc, FILE *f, greymap_t **gmp);
int gm_writepgm(FILE *f, const greymap_t *gm, const char *comment, int raw, int mode, double gamma);
int gm_print(FILE *f, const greymap_t *gm);

#endif
