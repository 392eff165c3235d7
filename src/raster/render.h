// Purpose: anti-aliased scan conversion of closed outlines into a greymap.
//
// Every segment adds, to each cell it passes through, the exact signed area
// between the segment and the cell's right edge; every crossing of a row
// boundary records a carry, and the two crossings of a row by a closed
// outline pair up so that the span between them receives a full 255.
// Counter-clockwise outlines (y up) subtract coverage, clockwise ones add it.
#ifndef LUMARIC_RENDER_H
#define LUMARIC_RENDER_H

#include <vector>

#include "raster/greymap.h"

struct render_s {
  greymap_t *gm;               // the canvas (not owned)
  double x0, y0;               // start point of the current outline
  double x1, y1;               // current point
  int x0i, y0i;                // cell of the start point
  int x1i, y1i;                // cell of the current point
  double a0;                   // area carried for the start cell
  double a1;                   // area accumulated for the current cell, not yet added
  std::vector<int> incrow_buf; // per row: 0, or 1 + x of a pending crossing
};
typedef struct render_s render_t;

// New renderer on gm, or null (errno set) when memory runs out.
render_t *render_new(greymap_t *gm);
void render_free(render_t *rm);
void render_moveto(render_t *rm, double x, double y);
void render_lineto(render_t *rm, double x2, double y2);
void render_curveto(render_t *rm, double x2, double y2, double x3, double y3, double x4, double y4);
void render_close(render_t *rm);

#endif
