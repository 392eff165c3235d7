// Purpose: anti-aliased scan conversion of closed outlines into a greymap
// (exact area coverage per cell plus paired row carries).
#include "raster/render.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Cell positions are kept within this bound, so that cell arithmetic stays
// inside int however far off the canvas a point lies; such cells are clipped
// anyway.
constexpr double CELL_LIMIT = 536870912.0; // 2^29

// The smallest flattening step in the curve parameter.
constexpr double MIN_STEP = 1.0 / 65536;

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

// The first k in [lo, hi) whose boundary parameter param(k) is not below r,
// or hi.  param grows with k (a floating-point k * step plus a start never
// decreases), so the search finds the place of r in the walk's order.
template <class F> int first_not_below(int lo, int hi, F param, double r) {
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (param(mid) < r)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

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

// The area held for the last cell is added once: a close that follows a
// close (as the next moveto's does) adds nothing more.
void render_close(render_t *rm) {
  if (rm->x0 != rm->x1 || rm->y0 != rm->y1) render_lineto(rm, rm->x0, rm->y0);
  add_cell(rm, rm->x0i, rm->y0i, rm->a0 + rm->a1);
  rm->a0 = rm->a1 = 0;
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

  auto s_at = [&](int k) { return s0 + k * ss; };
  auto t_at = [&](int k) { return t0 + k * ts; };
  const int w = rm->gm->w, h = rm->gm->h;
  const int xstep = x2 > x1 ? 1 : -1, ystep = y2 > y1 ? 1 : -1;

  double r0 = 0;
  int i = 0, j = 0;
  int rxi = rm->x1i, ryi = rm->y1i;
  while (i < sn || j < tn) {
    // Off the canvas the walk jumps to the next crossing that can change
    // it, so that a line costs time in proportion to its cells on the
    // canvas.  The crossings passed over only add to cells outside or carry
    // in rows outside, both ignored; the crossings reached are computed as
    // the walk computes them.  The area held for a cell outside is never
    // added to the canvas, so it restarts at 0.
    //   In a row outside, the walk goes on at the crossing into the
    // canvas's rows, with the column crossings before it in the walk's own
    // order passed.  In a row on the canvas but beside it, the column
    // crossings up to the one into the canvas are passed: the row
    // crossings among them still come in their order, and their carries
    // start at the canvas edge from any column on that side.
    int ni = i, nj = j;
    if (ryi < 0 || ryi >= h) {
      int k = tn; // the horizontal crossing into the canvas's rows
      if (ystep > 0 && ryi < 0) k = -1 - rm->y1i;
      if (ystep < 0 && ryi >= h) k = rm->y1i - h;
      nj = k < tn ? k : tn;
      ni = nj < tn ? first_not_below(i, sn, s_at, t_at(nj)) : sn;
    } else if (rxi < 0 || rxi >= w) {
      ni = sn; // the vertical crossing into the canvas
      if (xstep > 0 && rxi < 0) ni = -1 - rm->x1i;
      if (xstep < 0 && rxi >= w) ni = rm->x1i - w;
      if (ni > sn) ni = sn;
    }
    if (ni > i || nj > j) {
      i = ni;
      j = nj;
      rxi = rm->x1i + xstep * i;
      ryi = rm->y1i + ystep * j;
      double rs = i > 0 ? s_at(i - 1) : 0, rt = j > 0 ? t_at(j - 1) : 0;
      r0 = rs > rt ? rs : rt;
      rm->a1 = 0;
      continue;
    }

    // Next boundary; on a tie the horizontal one comes first.
    double r1;
    bool vertical;
    if (j >= tn || (i < sn && s_at(i) < t_at(j))) {
      r1 = s_at(i);
      i++;
      vertical = true;
    } else {
      r1 = t_at(j);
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

namespace {

// The Bezier segment's control points lie wholly on one side beyond the
// canvas, with room to spare for the rounding of its flattened points:
// then every point of it lies there too.
bool hull_off_canvas(const render_t *rm, const double (&x)[4], const double (&y)[4]) {
  double xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0], mag = 0;
  for (int k = 0; k < 4; k++) {
    xmin = std::fmin(xmin, x[k]);
    xmax = std::fmax(xmax, x[k]);
    ymin = std::fmin(ymin, y[k]);
    ymax = std::fmax(ymax, y[k]);
    mag = std::fmax(mag, std::fmax(std::fabs(x[k]), std::fabs(y[k])));
  }
  double room = 1 + mag * 0x1p-40;
  return xmax + room < 0 || ymax + room < 0 || xmin - room >= rm->gm->w || ymin - room >= rm->gm->h;
}

} // namespace

void render_curveto(render_t *rm, double x2, double y2, double x3, double y3, double x4,
                    double y4) {
  const double x1 = rm->x1, y1 = rm->y1;

  // A segment beside the canvas is drawn as its chord, with the same
  // result: below or above it nothing of either reaches the canvas, and to
  // its left or right both carry their row crossings at the canvas edge,
  // where the crossings beyond the chord's pair up and cancel.
  if (hull_off_canvas(rm, {x1, x2, x3, x4}, {y1, y2, y3, y4})) {
    render_lineto(rm, x4, y4);
    return;
  }

  // Squared second differences at both ends bound the second derivative;
  // chords then deviate at most 0.1 pixel from the curve.
  double ddx0 = x1 - 2 * x2 + x3, ddy0 = y1 - 2 * y2 + y3;
  double ddx1 = x2 - 2 * x3 + x4, ddy1 = y2 - 2 * y3 + y4;
  double dd0 = ddx0 * ddx0 + ddy0 * ddy0;
  double dd1 = ddx1 * ddx1 + ddy1 * ddy1;
  double dd = 6 * std::sqrt(dd0 > dd1 ? dd0 : dd1);

  if (dd >= 0.8) {
    // At most 65536 chords: no curve near a canvas needs more, and an absurd
    // placement (a step that would round to 0) stays bounded.
    double e = std::sqrt(0.8 / dd);
    if (!(e >= MIN_STEP)) e = MIN_STEP;
    for (double t = e; t < 1; t += e) {
      double s = 1 - t;
      double x = x1 * (s * s * s) + 3 * x2 * (s * s) * t + 3 * x3 * s * (t * t) + x4 * (t * t * t);
      double y = y1 * (s * s * s) + 3 * y2 * (s * s) * t + 3 * y3 * s * (t * t) + y4 * (t * t * t);
      render_lineto(rm, x, y);
    }
  }
  render_lineto(rm, x4, y4);
}
