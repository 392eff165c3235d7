// Tests of the anti-aliased renderer: exact coverage values, carries,
// clipping and curve flattening.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "raster/render.h"

namespace {

// A canvas over local storage, so that these tests need nothing but the
// renderer.
struct canvas {
  std::vector<gm_sample_t> data;
  greymap_t gm{};
  canvas(int w, int h, int v) : data((size_t)w * h, (gm_sample_t)v) {
    gm.w = w;
    gm.h = h;
    gm.dy = w;
    gm.base = gm.map = data.data();
  }
  int at(int x, int y) const { return gm_uget(&gm, x, y); }
};

using pt = std::pair<double, double>;

void draw_polygon(render_t *rm, const std::vector<pt> &v) {
  render_moveto(rm, v[0].first, v[0].second);
  for (size_t i = 1; i < v.size(); i++) render_lineto(rm, v[i].first, v[i].second);
}

void render_polygons(canvas &c, const std::vector<std::vector<pt>> &polys) {
  render_t *rm = render_new(&c.gm);
  ASSERT_NE(rm, nullptr);
  for (const auto &p : polys) draw_polygon(rm, p);
  render_close(rm);
  render_free(rm);
}

const std::vector<pt> SQUARE_CCW = {{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}};
const std::vector<pt> SQUARE_CW = {{1.5, 1.5}, {1.5, 4.5}, {4.5, 4.5}, {4.5, 1.5}};

struct square_case {
  const char *name;
  std::vector<pt> poly;
  int inside, left_top, right_bottom, corner, lower_right;
};

class RenderSquare : public testing::TestWithParam<square_case> {};

// The 6 x 6 canvas with the square (1.5, 1.5)..(4.5, 4.5): full, half and
// quarter pixels, with the truncation of the partial contributions.
TEST_P(RenderSquare, ExactCoverage) {
  const square_case &k = GetParam();
  canvas c(6, 6, 255);
  render_polygons(c, {k.poly});
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 6; x++) {
      bool in_x = x >= 2 && x <= 3, in_y = y >= 2 && y <= 3;
      bool edge_x = x == 1 || x == 4, edge_y = y == 1 || y == 4;
      int want = 255;
      if (in_x && in_y)
        want = k.inside;
      else if (edge_x && in_y)
        want = x == 1 ? k.left_top : k.right_bottom;
      else if (in_x && edge_y)
        want = y == 4 ? k.left_top : k.right_bottom;
      else if (edge_x && edge_y)
        want = (x == 4 && y == 1) ? k.lower_right : k.corner;
      EXPECT_EQ(c.at(x, y), want) << "pixel (" << x << ", " << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orientation, RenderSquare,
    testing::Values(square_case{"counterclockwise", SQUARE_CCW, 0, 128, 127, 192, 191},
                    square_case{"clockwise", SQUARE_CW, 510, 382, 383, 318, 319}),
    [](const testing::TestParamInfo<square_case> &i) { return std::string(i.param.name); });

// Total darkening in units of 255: the covered area, whatever the shape.
double darkening(const canvas &c) {
  double s = 0;
  for (int y = 0; y < c.gm.h; y++)
    for (int x = 0; x < c.gm.w; x++) s += 255 - c.at(x, y);
  return s / 255;
}

// A thin outline lying within one pixel row, and one within one column, add
// their exact areas to the cells they touch.
TEST(Render, OutlineWithinOneRowOrColumn) {
  canvas row(6, 3, 255);
  render_polygons(row, {{{0.5, 1.25}, {4.5, 1.25}, {4.5, 1.75}, {0.5, 1.75}}});
  EXPECT_EQ(row.at(0, 1), 255 - (int)(255 * 0.25));
  for (int x = 1; x <= 3; x++) EXPECT_NEAR(row.at(x, 1), 127.5, 1) << x;
  for (int x = 0; x < 6; x++) {
    EXPECT_EQ(row.at(x, 0), 255);
    EXPECT_EQ(row.at(x, 2), 255);
  }
  EXPECT_NEAR(darkening(row), 2.0, 0.05);

  canvas col(3, 6, 255);
  render_polygons(col, {{{1.25, 0.5}, {1.75, 0.5}, {1.75, 4.5}, {1.25, 4.5}}});
  for (int y = 1; y <= 3; y++) EXPECT_NEAR(col.at(1, y), 127.5, 1) << y;
  for (int y = 0; y < 6; y++) {
    EXPECT_EQ(col.at(0, y), 255);
    EXPECT_EQ(col.at(2, y), 255);
  }
  EXPECT_NEAR(darkening(col), 2.0, 0.05);
}

// A square with a hole of opposite orientation: the hole stays white (up to
// the truncation of partial contributions whose parameter steps do not add
// up exactly).
TEST(Render, NestedOutlinesCancel) {
  canvas c(8, 8, 255);
  render_polygons(c, {{{1, 1}, {7, 1}, {7, 7}, {1, 7}}, {{3, 3}, {3, 5}, {5, 5}, {5, 3}}});
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      bool ring = x >= 1 && x < 7 && y >= 1 && y < 7 && !(x >= 3 && x < 5 && y >= 3 && y < 5);
      EXPECT_NEAR(c.at(x, y), ring ? 0 : 255, 1) << x << "," << y;
    }
}

// Closing an outline and then moving to the next one (as the stroke
// renderer draws its disks and pieces, each closed) gives what moving on
// alone gives: the start cell's area goes onto the canvas once.  The
// diamond starts on a cell's left edge, where that area is a whole pixel.
TEST(Render, CloseThenMoveAddsTheStartCellOnce) {
  const std::vector<pt> diamond = {{4, 2.5}, {3, 3.5}, {2, 2.5}, {3, 1.5}};
  const std::vector<pt> square = {{6.5, 1.5}, {7.5, 1.5}, {7.5, 3.5}, {6.5, 3.5}};
  canvas moved(9, 5, 255), closed(9, 5, 255);
  render_polygons(moved, {diamond, square});
  render_t *rm = render_new(&closed.gm);
  ASSERT_NE(rm, nullptr);
  for (const auto &p : {diamond, square}) {
    draw_polygon(rm, p);
    render_close(rm);
  }
  render_close(rm);
  render_free(rm);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 9; x++) EXPECT_EQ(closed.at(x, y), moved.at(x, y)) << x << "," << y;
  EXPECT_EQ(closed.at(4, 2), 255);
}

// A square sticking out of the canvas on every side: the visible part is
// covered, nothing outside is touched (the canvas storage is exactly w x h,
// so a stray write would be caught by the sanitizers).
TEST(Render, ClippedAtTheBorder) {
  canvas c(4, 4, 255);
  render_polygons(c, {{{-2.5, -3}, {6, -3}, {6, 7.5}, {-2.5, 7.5}}});
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(c.at(x, y), 0) << x << "," << y;

  // Only the part above the canvas top lies outside: rows 0 and 1 covered.
  canvas d(4, 4, 255);
  render_polygons(d, {{{0.5, -5}, {2.5, -5}, {2.5, 2}, {0.5, 2}}});
  EXPECT_EQ(d.at(0, 0), 128);
  EXPECT_EQ(d.at(1, 1), 0);
  EXPECT_EQ(d.at(2, 0), 127);
  EXPECT_EQ(d.at(1, 2), 255);
  EXPECT_EQ(d.at(3, 0), 255);
}

// A straight "curve" (control points on the chord) draws exactly like the
// line; a real curve covers the area of its flattened outline.
TEST(Render, CurveFlattening) {
  canvas line(6, 6, 255), curve(6, 6, 255);
  render_t *rl = render_new(&line.gm);
  render_t *rc = render_new(&curve.gm);
  render_moveto(rl, 1, 1);
  render_moveto(rc, 1, 1);
  render_lineto(rl, 5, 1);
  render_lineto(rc, 5, 1);
  render_lineto(rl, 5, 5);
  render_curveto(rc, 5, 2, 5, 4, 5, 5);
  render_close(rl);
  render_close(rc);
  render_free(rl);
  render_free(rc);
  EXPECT_EQ(line.data, curve.data);

  // A quarter disc of radius 4 (Bezier approximation): area about 4 pi, less
  // what the chords cut off (at most 0.1 pixel deep along the arc).
  canvas q(6, 6, 255);
  render_t *rm = render_new(&q.gm);
  const double k = 0.5522847498 * 4;
  render_moveto(rm, 1, 1);
  render_lineto(rm, 5, 1);
  render_curveto(rm, 5, 1 + k, 1 + k, 5, 1, 5);
  render_close(rm);
  render_free(rm);
  EXPECT_GT(darkening(q), M_PI * 4 - 0.45);
  EXPECT_LT(darkening(q), M_PI * 4 + 0.02);
}

// Outlines reaching far beyond the canvas on its right and top: the canvas
// is the lower left corner of a larger one drawn with the same
// coordinates, and must equal that corner.
TEST(Render, BeyondTheCanvasAsOnALargerOne) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coord(-40, 60);
  for (int round = 0; round < 200; round++) {
    canvas small(12, 10, 255), large(64, 64, 255);
    render_t *rs = render_new(&small.gm);
    render_t *rl = render_new(&large.gm);
    for (int outline = 0; outline < 2; outline++) {
      double x = coord(rng), y = coord(rng);
      render_moveto(rs, x, y);
      render_moveto(rl, x, y);
      for (int seg = 0; seg < 5; seg++) {
        double p[6];
        for (double &v : p) v = coord(rng);
        if (rng() % 2) {
          render_lineto(rs, p[0], p[1]);
          render_lineto(rl, p[0], p[1]);
        } else {
          render_curveto(rs, p[0], p[1], p[2], p[3], p[4], p[5]);
          render_curveto(rl, p[0], p[1], p[2], p[3], p[4], p[5]);
        }
      }
    }
    render_close(rs);
    render_close(rl);
    render_free(rs);
    render_free(rl);
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 12; x++)
        ASSERT_EQ(small.at(x, y), large.at(x, y)) << "round " << round << " at " << x << "," << y;
  }
}

// Outlines reaching far to the left and below, with curves beside the
// canvas and across it: the coverage of the plain cell-by-cell walk.
TEST(Render, FarLeftAndBelow) {
  canvas c(8, 6, 255);
  render_t *rm = render_new(&c.gm);
  render_moveto(rm, -37.25, -20.5);
  render_lineto(rm, 5.75, -3.125);
  render_curveto(rm, 9.5, 1.25, -60, 4.5, 3.5, 5.25);
  render_lineto(rm, -12.5, 30.75);
  render_curveto(rm, -80, 2, -30, -50, -37.25, -20.5);
  render_moveto(rm, 6.5, -100);
  render_lineto(rm, 7.25, 2.5);
  render_curveto(rm, 2, 40, -3000, -7, -1e6, -2.5e5);
  // shallow entries: from below into row 0, from the left within row 2
  render_moveto(rm, -20.25, -3.5);
  render_lineto(rm, 7.5, 0.875);
  render_lineto(rm, -50.5, 2.25);
  render_lineto(rm, 4.5, 2.75);
  render_lineto(rm, -9, 4.5);
  // a curve from column 0 bulging to the left
  render_moveto(rm, 0.5, 0.5);
  render_curveto(rm, -30, 1.5, -30, 4, 0.5, 5.5);
  // and one from row 0 bulging below it
  render_moveto(rm, 1.5, 0.5);
  render_curveto(rm, 2, -30, 6, -30, 6.5, 0.5);
  render_close(rm);
  render_free(rm);
  // the canvas's signed samples, top row first
  const int want[6][8] = {
      {115, 57, 60, 203, 255, 255, 255, 255},
      {383, 255, 255, 255, 255, 255, 255, 255},
      {265, 150, 165, 160, 160, 174, 221, 255},
      {54, -71, -66, -36, -4, 0, 1, 207},
      {118, -4, 0, 0, 0, 0, 0, 193},
      {-191, -317, -359, -312, -266, -220, -110, 189},
  };
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(c.at(x, 5 - y), want[y][x]) << x << "," << 5 - y;
}

// Absurd placements end, and still draw what reaches the canvas: a square
// of 1e300 around the canvas covers it; a half plane bounded by a line or
// by a straight "curve" 2^29 pixels long (the walk would visit every cell
// crossed) covers the pixels left of x = 3; a curve whose bulge of 1e300
// makes its flattening step round to 0 ends too.
TEST(Render, AbsurdSpansAreBounded) {
  const double B = 1e300;
  canvas all(6, 4, 255);
  render_polygons(all, {{{-B, -B}, {B, -B}, {B, B}, {-B, B}}});
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(all.at(x, y), 0) << x << "," << y;

  // within the cell range, where a point's cell is where it lies
  const double F = 0x1p28;

  for (bool curve : {false, true}) {
    canvas half(6, 4, 255);
    render_t *rm = render_new(&half.gm);
    render_moveto(rm, -F, -F);
    render_lineto(rm, 3, -F);
    if (curve)
      render_curveto(rm, 3, -F / 2, 3, F / 2, 3, F);
    else
      render_lineto(rm, 3, F);
    render_lineto(rm, -F, F);
    render_close(rm);
    render_free(rm);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) EXPECT_EQ(half.at(x, y), x < 3 ? 0 : 255) << x << "," << y;
  }

  canvas bulge(6, 4, 255);
  render_t *rm = render_new(&bulge.gm);
  render_moveto(rm, 1, 1);
  render_curveto(rm, 1, B, 5, -B, 5, 1);
  render_close(rm);
  render_free(rm);
}

// A canvas of height 0 gets a renderer with an empty row table; drawing on
// it changes nothing.
TEST(Render, EmptyCanvas) {
  canvas c(3, 0, 255);
  render_t *rm = render_new(&c.gm);
  ASSERT_NE(rm, nullptr);
  render_moveto(rm, 0.5, -1);
  render_lineto(rm, 2.5, 1);
  render_close(rm);
  render_free(rm);
}

} // namespace
