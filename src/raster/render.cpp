// Purpose: anti-aliased scan conversion of closed outlines into a greymap
// (exact area coverage per cell plus paired row carries).
#include "render.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Cell positions are kept within this bound, so that cell arithmetic stays
// inside int however far off the canvas a point lies; such cells are clipped
// anyway.
constexpr double CELL_LIMIT = 536870912.0; // 2^29

// floor(v) as a cell index (not-a-number counts as far off).
int cell_of(double v) {
  double f = std::floor(v);
  if (!(f > -CELL_LIMIT)) return -(int)CELL_LIMIT;
  if (f > CELL_LIMIT) return (int)CELL_LIMIT;
  return (int)f;
}

// The amount a coverage area adds to a cell: 255 times the area, fraction
// dropped.
int coverage(double a) {
  double v = a * 255;
  if (!(v > -CELL_LIMIT)) return v != v ? 0 : -(int)CELL_LIMIT;
  if (v > CELL_LIMIT) return (int)CELL_LIMIT;
  return (int)v;
}

void add_cell(render_t *rm, int x, int y, double a) { gm_binc(rm->gm, x, y, coverage(a)); }

// Row carry: the first crossing of row y remembers its x, the second fills
// the span between the two with -b (left to right) or b (right to left).
void incrow(render_t *rm, int x, int y, int b) {
  greymap_t *gm = rm->gm;
  if (y < 0 || y >= gm->h) return;
  if (x < 0) x = 0;
  if (x > gm->w) x = gm->w;
  int &pending = rm->incrow_buf[(size_t)y];
  if (pending == 0) {
    pending = x + 1;
    return;
  }
  int x0 = pending - 1;
  pending = 0;
  // both ends lie within 0..w, so the span lies within the row
  if (x0 < x) {
    for (int i = x0; i < x; i++) gm_uinc(gm, i, y, -b);
  } else if (x < x0) {
    for (int i = x; i < x0; i++) gm_uinc(gm, i, y, b);
  }
}

} // namespace

render_t *render_new(greymap_t *gm) {
  try {
    auto *rm = new render_t{};
    rm->gm = gm;
    try {
      rm->incrow_buf.assign(gm->h > 0 ? (size_t)gm->h : 0, 0);
    } catch (...) {
      delete rm;
      throw;
    }
    return rm;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

void render_free(render_t *rm) { delete rm; }

void render_close(render_t *rm) {
  if (rm->x0 != rm->x1 || rm->y0 != rm->y1) render_lineto(rm, rm->x0, rm->y0);
  add_cell(rm, rm->x0i, rm->y0i, rm->a0 + rm->a1);
}

void render_moveto(render_t *rm, double x, double y) {
  render_close(rm);
  rm->x0 = rm->x1 = x;
  rm->y0 = rm->y1 = y;
  rm->x0i = rm->x1i = cell_of(x);
  rm->y0i = rm->y1i = cell_of(y);
  rm->a0 = rm->a1 = 0;
}

void render_lineto(render_t *rm, double x2, double y2) {
  const double x1 = rm->x1, y1 = rm->y1;
  const double dx = x2 - x1, dy = y2 - y1;
  const int x2i = cell_of(x2), y2i = cell_of(y2);
  const int sn = std::abs(x2i - rm->x1i); // vertical cell boundaries to cross
  const int tn = std::abs(y2i - rm->y1i); // horizontal ones

  // Line parameters of the first boundary of each kind and their steps.
  double s0 = 0, ss = 0, t0 = 0, ts = 0;
  if (sn > 0) {
    s0 = ((x2 > x1 ? rm->x1i + 1 : rm->x1i) - x1) / dx;
    ss = std::fabs(1 / dx);
  }
  if (tn > 0) {
    t0 = ((y2 > y1 ? rm->y1i + 1 : rm->y1i) - y1) / dy;
    ts = std::fabs(1 / dy);
  }

  double r0 = 0;
  int i = 0, j = 0;
  int rxi = rm->x1i, ryi = rm->y1i;
  while (i < sn || j < tn) {
    // Next boundary; on a tie the horizontal one comes first.
    double r1;
    bool vertical;
    if (j >= tn || (i < sn && s0 + i * ss < t0 + j * ts)) {
      r1 = s0 + i * ss;
      i++;
      vertical = true;
    } else {
      r1 = t0 + j * ts;
      j++;
      vertical = false;
    }
    // Signed area between the piece r0..r1 and the running cell's right edge.
    rm->a1 += (r1 - r0) * dy * ((rxi + 1) - ((r0 + r1) / 2 * dx + x1));

    if (vertical && x2 > x1) {
      add_cell(rm, rxi, ryi, rm->a1);
      rm->a1 = (y1 + r1 * dy) - ryi;
      rxi++;
    } else if (!vertical && y2 > y1) {
      add_cell(rm, rxi, ryi, rm->a1);
      rm->a1 = 0;
      incrow(rm, rxi + 1, ryi, 255);
      ryi++;
    } else if (vertical) {
      rm->a1 -= (y1 + r1 * dy) - ryi;
      add_cell(rm, rxi, ryi, rm->a1);
      rm->a1 = 0;
      rxi--;
    } else {
      add_cell(rm, rxi, ryi, rm->a1);
      rm->a1 = 0;
      ryi--;
      incrow(rm, rxi + 1, ryi, -255);
    }
    r0 = r1;
  }

  // The last piece stays in the final cell, not yet added to the canvas.
  rm->a1 += (1 - r0) * dy * ((rxi + 1) - ((r0 + 1) / 2 * dx + x1));

  rm->x1i = x2i;
  rm->y1i = y2i;
  rm->x1 = x2;
  rm->y1 = y2;
}

void render_curveto(render_t *rm, double x2, double y2, double x3, double y3, double x4,
                    double y4) {
  const double x1 = rm->x1, y1 = rm->y1;

  // Squared second differences at both ends bound the second derivative;
  // chords then deviate at most 0.1 pixel from the curve.
  double ddx0 = x1 - 2 * x2 + x3, ddy0 = y1 - 2 * y2 + y3;
  double ddx1 = x2 - 2 * x3 + x4, ddy1 = y2 - 2 * y3 + y4;
  double dd0 = ddx0 * ddx0 + ddy0 * ddy0;
  double dd1 = ddx1 * ddx1 + ddy1 * ddy1;
  double dd = 6 * std::sqrt(dd0 > dd1 ? dd0 : dd1);

  if (dd >= 0.8) {
    double e = std::sqrt(0.8 / dd);
    for (double t = e; t < 1; t += e) {
      double s = 1 - t;
      double x = x1 * (s * s * s) + 3 * x2 * (s * s) * t + 3 * x3 * s * (t * t) + x4 * (t * t * t);
      double y = y1 * (s * s * s) + 3 * y2 * (s * s) * t + 3 * y3 * s * (t * t) + y4 * (t * t * t);
      render_lineto(rm, x, y);
    }
  }
  render_lineto(rm, x4, y4);
}
