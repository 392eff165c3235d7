// Purpose: centreline tracing of small drawings with known centrelines:
// how many strokes each gives, open or closed, where their ends lie and how
// wide they are; a filled area stays an outline; an open curve is fitted
// like an outline and reverses exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/centerline.h"
#include "zedadivudo/zedadivudo.h"

namespace {

struct pt {
  double x, y;
};

double seg_dist(pt p, pt a, pt b) {
  double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// A pen line: a polyline (closed or not) and its width.
struct pen_line {
  std::vector<pt> pts;
  double width;
  bool closed = false;
  double dist(pt p) const {
    double d = 1e300;
    for (size_t k = 1; k < pts.size(); k++) d = std::min(d, seg_dist(p, pts[k - 1], pts[k]));
    if (closed) d = std::min(d, seg_dist(p, pts.back(), pts[0]));
    return d;
  }
};

std::vector<pt> arc(double cx, double cy, double r, double a0, double a1, int n) {
  std::vector<pt> v;
  for (int k = 0; k <= n; k++) {
    double a = a0 + (a1 - a0) * k / n;
    v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return v;
}

struct drawing_case {
  const char *name;
  int w, h;
  std::vector<pen_line> lines; // drawn with round ends; each one stroke
  std::vector<pt> dots;        // filled discs of radius 15, outlines
  int strokes;                 // strokes expected (crossings pass through)
};

const double PI = 3.14159265358979323846;

const drawing_case cases[] = {
    {"StraightLine", 140, 40, {{{{20, 20}, {120, 24}}, 5}}, {}, 1},
    {"Curve", 140, 100, {{arc(70, 10, 60, 0.3, PI - 0.3, 40), 6}}, {}, 1},
    {"Circle", 120, 120, {{arc(60, 60, 40, 0, 2 * PI, 80), 5, true}}, {}, 1},
    {"T", 140, 120, {{{{20, 100}, {120, 100}}, 6}, {{{70, 100}, {70, 15}}, 6}}, {}, 2},
    {"X", 140, 140, {{{{20, 20}, {120, 120}}, 5}, {{{20, 120}, {120, 20}}, 5}}, {}, 2},
    {"Corner", 140, 140, {{{{20, 120}, {20, 20}, {120, 20}}, 6}}, {}, 1},
    {"LineWithDot", 160, 80, {{{{15, 20}, {140, 20}}, 4}}, {{80, 55}}, 1},
    {"OnePixelLine", 140, 30, {{{{20.5, 10.5}, {119.5, 10.5}}, 1}}, {}, 1},
    {"OnePixelDiagonal", 120, 120, {{{{10.5, 10.5}, {100.5, 100.5}}, 1.5}}, {}, 1},
    // The tip of a sharp corner, which the middle of the line rounds off.
    {"SharpV", 140, 140, {{{{20, 20}, {70, 125}, {120, 20}}, 8}}, {}, 1},
    // A stem that runs on a little past the line that joins it (a 'u'): its
    // short end is the line's, not a spur.
    {"StemBeyondJoin", 140, 130, {{{{100, 30}, {100, 120}}, 8}, {{{100, 47}, {60, 7}}, 8}}, {}, 2},
    // Two lines crossing at 26 degrees: the region where they overlap is
    // long and thins to two forks joined by a bridge; both pass through.
    {"ShallowX", 200, 160, {{{{15, 60}, {185, 100}}, 6}, {{{15, 100}, {185, 60}}, 6}}, {}, 2},
    // A K: its stem runs straight through where the two arms end on it,
    // though each arm would continue half the stem at under 50 degrees.
    {"K",
     140,
     150,
     {{{{40, 15}, {40, 135}}, 6}, {{{95, 15}, {40, 80}}, 6}, {{{40, 80}, {100, 135}}, 6}},
     {},
     3},
    // The dot of an i, a small loop of the pen that fills in: a closed stroke
    // of the stem's width round it, not a point as wide as the dot.
    {"DotOfAnI",
     80,
     120,
     {{{{40, 45}, {40, 105}}, 6}, {arc(40, 22, 3, 0, 2 * PI, 12), 6, true}},
     {},
     2},
    // A thick curve across a line: it keeps bending through the crossing,
    // where its middle is not measured, and beyond its last points to its
    // end.
    {"CurveAcrossLine",
     140,
     140,
     {{arc(70, 10, 60, 0.35, PI - 0.35, 40), 12}, {{{30, 120}, {110, 20}}, 12}},
     {},
     2},
    // Two curves of a scribble that cross where they bend: each passes
    // through, though an arm of each continues an arm of the other more
    // nearly straight on (and the two arms left would turn sharply).
    {"CrossingBends",
     130,
     70,
     {{{{10, 47},
        {18, 49},
        {26, 51},
        {33, 53},
        {41, 54},
        {50, 54},
        {58, 53},
        {65, 51},
        {73, 49},
        {80, 45},
        {87, 41},
        {94, 36},
        {101, 32},
        {108, 28}},
       8},
      {{{10, 7},
        {16, 13},
        {21, 19},
        {27, 24},
        {34, 29},
        {40, 34},
        {47, 38},
        {54, 42},
        {61, 46},
        {69, 49},
        {76, 52},
        {84, 54},
        {92, 56},
        {100, 57},
        {108, 58}},
       8}},
     {},
     2},
};

// The bitmap: pixels whose centres lie within half the width of a line,
// or inside a dot.
lumaric_bitmap_t *draw(const drawing_case &c) {
  lumaric_bitmap_t *bm = bm_alloc(c.w, c.h);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      pt p{x + 0.5, y + 0.5};
      bool black = false;
      for (const pen_line &l : c.lines) black = black || l.dist(p) <= l.width / 2;
      for (const pt &d : c.dots) black = black || std::hypot(p.x - d.x, p.y - d.y) <= 15;
      if (black) bm_put_pixel(bm, x, y, 1);
    }
  return bm;
}

struct state_deleter {
  void operator()(lumaric_state_t *st) const { lumaric_state_free(st); }
};

// The points of a stroke: the segment ends and corners, and points along
// its Bezier segments.
std::vector<pt> stroke_points(const lumaric_path_t *p) {
  const lumaric_curve_t &c = p->curve;
  pt cur = p->open ? pt{c.c[0][1].x, c.c[0][1].y} : pt{c.c[c.n - 1][2].x, c.c[c.n - 1][2].y};
  std::vector<pt> v{cur};
  for (int i = 0; i < c.n; i++) {
    pt e{c.c[i][2].x, c.c[i][2].y};
    if (c.tag[i] == TAG_CURVE) {
      for (int k = 1; k < 8; k++) {
        double t = k / 8.0, s = 1 - t;
        v.push_back({s * s * s * cur.x + 3 * s * s * t * c.c[i][0].x + 3 * s * t * t * c.c[i][1].x +
                         t * t * t * e.x,
                     s * s * s * cur.y + 3 * s * s * t * c.c[i][0].y + 3 * s * t * t * c.c[i][1].y +
                         t * t * t * e.y});
      }
    } else {
      v.push_back({c.c[i][1].x, c.c[i][1].y});
    }
    v.push_back(e);
    cur = e;
  }
  return v;
}

class Centerline : public testing::TestWithParam<drawing_case> {};

TEST_P(Centerline, StrokesFollowTheLines) {
  const drawing_case &c = GetParam();
  lumaric_bitmap_t *bm = draw(c);
  lumaric_param_t *param = lumaric_param_default();
  std::unique_ptr<lumaric_state_t, state_deleter> st(lumaric_trace_centerline(param, nullptr, bm));
  lumaric_param_free(param);
  bm_free(bm);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->status, TRACE_OK);

  std::vector<const lumaric_path_t *> strokes;
  for (const lumaric_path_t *p = st->strokes; p; p = p->next) strokes.push_back(p);
  ASSERT_EQ((int)strokes.size(), c.strokes);
  EXPECT_EQ(st->plist != nullptr, !c.dots.empty()) << "filled outlines";

  // Every vertex of every pen line (a corner's tip, an arc's points) lies
  // within a pixel of a stroke.
  std::vector<std::vector<pt>> drawn;
  for (const lumaric_path_t *p : strokes) drawn.push_back(stroke_points(p));
  for (const pen_line &l : c.lines)
    for (const pt &q : l.pts) {
      double d = 1e300;
      for (const std::vector<pt> &v : drawn)
        for (size_t k = 1; k < v.size(); k++) d = std::min(d, seg_dist(q, v[k - 1], v[k]));
      EXPECT_LT(d, 1.0) << "pen line point " << q.x << "," << q.y;
    }

  for (const lumaric_path_t *p : strokes) {
    ASSERT_GT(p->curve.n, 0);
    std::vector<pt> v = stroke_points(p);
    // The pen line it belongs to: the nearest to its middle.
    const pen_line *best = nullptr;
    double bd = 1e300;
    for (const pen_line &l : c.lines) {
      double d = 0;
      for (const pt &q : v) d += l.dist(q);
      if (d < bd) bd = d, best = &l;
    }
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(p->open == 0, best->closed);
    EXPECT_NEAR(p->stroke_width, best->width, 1.0);
    for (const pt &q : v) EXPECT_LT(best->dist(q), 1.0) << "point " << q.x << "," << q.y;
    if (!p->open) continue;
    // Its ends: at the pen line's ends, or, for a stem, on the line it meets.
    pt a = v.front(), b = v.back();
    auto near_end = [&](pt q) {
      bool end = std::hypot(q.x - best->pts.front().x, q.y - best->pts.front().y) < 1.0 ||
                 std::hypot(q.x - best->pts.back().x, q.y - best->pts.back().y) < 1.0;
      for (const pen_line &l : c.lines)
        if (&l != best && l.dist(q) < 1.0) end = true;
      return end;
    };
    EXPECT_TRUE(near_end(a)) << "start " << a.x << "," << a.y;
    EXPECT_TRUE(near_end(b)) << "end " << b.x << "," << b.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Drawings, Centerline, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<drawing_case> &i) {
                           return std::string(i.param.name);
                         });

// A stroke width given for all, and the largest width a line may have.
TEST(CenterlineParam, WidthForAllAndFilledAreas) {
  drawing_case c = cases[6]; // a line and a dot
  lumaric_bitmap_t *bm = draw(c);
  lumaric_param_t *param = lumaric_param_default();
  lumaric_centerline_param_t cp;
  lumaric_centerline_param_default(&cp);
  EXPECT_EQ(cp.order, 1);
  cp.stroke_width = 2.5;
  cp.max_stroke_width = 40; // the dot (30 wide) is a stroke too
  std::unique_ptr<lumaric_state_t, state_deleter> st(lumaric_trace_centerline(param, &cp, bm));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->plist, nullptr);
  int n = 0;
  for (const lumaric_path_t *p = st->strokes; p; p = p->next, n++) EXPECT_EQ(p->stroke_width, 2.5);
  EXPECT_EQ(n, 2);
  lumaric_param_free(param);
  bm_free(bm);
}

// A straight line along the pixel rows or diagonals is written as one
// straight segment (not two halves), and so is a slanted one, whose middle
// the pixel rows step (not a staircase of curves); the lines of one pen (an
// X of two, measured across different pixel rows) share one width.
TEST(CenterlineParam, StraightSegmentsAndOneWidthPerPen) {
  lumaric_param_t *param = lumaric_param_default();
  for (const drawing_case &c : {cases[7], cases[8], cases[0], cases[4]}) {
    lumaric_bitmap_t *bm = draw(c);
    std::unique_ptr<lumaric_state_t, state_deleter> st(
        lumaric_trace_centerline(param, nullptr, bm));
    bm_free(bm);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->strokes, nullptr);
    if (c.strokes == 1) {
      EXPECT_EQ(st->strokes->curve.n, 1) << c.name;
      EXPECT_EQ(st->strokes->curve.tag[0], TAG_CORNER) << c.name;
    }
    for (const lumaric_path_t *p = st->strokes->next; p; p = p->next)
      EXPECT_EQ(p->stroke_width, st->strokes->stroke_width) << c.name;
  }
  lumaric_param_free(param);
}

// An empty bitmap has no strokes; a malformed one is refused as by
// lumaric_trace.
TEST(CenterlineParam, EmptyAndInvalidBitmaps) {
  lumaric_param_t *param = lumaric_param_default();
  lumaric_bitmap_t empty{0, 0, 0, nullptr};
  std::unique_ptr<lumaric_state_t, state_deleter> st(
      lumaric_trace_centerline(param, nullptr, &empty));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->strokes, nullptr);
  EXPECT_EQ(st->plist, nullptr);
  lumaric_bitmap_t bad{10, 10, 0, nullptr};
  errno = 0;
  EXPECT_EQ(lumaric_trace_centerline(param, nullptr, &bad), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Beyond the grid's 32-bit pixel indices: out of memory, not out of
  // bounds (only the page of the last pixel, which is black, is touched).
  lumaric_bitmap_t *huge = bm_alloc(46340, 46340);
  ASSERT_NE(huge, nullptr);
  bm_put_pixel(huge, 46339, 46339, 1);
  errno = 0;
  EXPECT_EQ(lumaric_trace_centerline(param, nullptr, huge), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  bm_free(huge);
  lumaric_param_free(param);
}

// Reversing an open curve draws the same points backwards, and reversing it
// twice gives it back bit for bit: a smooth curve, and one whose polygon
// ends in sharp corners (the last corner's line must survive).
TEST(CenterlineFit, ReverseTwiceIsIdentity) {
  lumaric_param_t *param = lumaric_param_default();
  const std::vector<std::vector<lumaric_dpoint_t>> polygons = {
      {{0, 0}, {10, 1}, {20, 5}, {28, 12}, {30, 25}},
      {{0, 0}, {10, 1}, {20, 5}, {28, 12}, {30, 25}, {5, 30}, {30, 36}},
  };
  for (const std::vector<lumaric_dpoint_t> &v : polygons) {
    privpath_t pp{};
    ASSERT_EQ(centerline_fit(&pp, v.data(), (int)v.size(), false, param), 0);
    lumaric_path_t path{};
    path.open = 1;
    privcurve_to_curve(&pp.curve, &path.curve);
    lumaric_curve_t &c = path.curve;
    ASSERT_EQ(c.tag[0], TAG_CORNER);
    EXPECT_EQ(c.c[0][1].x, v.front().x);
    EXPECT_EQ(c.c[c.n - 1][2].x, v.back().x);
    EXPECT_EQ(c.c[c.n - 1][2].y, v.back().y);
    auto drawn = [&]() {
      std::vector<pt> d;
      for (const pt &q : stroke_points(&path))
        if (d.empty() || std::hypot(q.x - d.back().x, q.y - d.back().y) > 1e-9) d.push_back(q);
      return d;
    };
    std::vector<pt> forward = drawn();
    std::vector<lumaric_dpoint_t> before;
    for (int i = 0; i < c.n; i++)
      for (int k = 0; k < 3; k++) before.push_back(c.c[i][k]);
    centerline_reverse(&c);
    std::vector<pt> backward = drawn();
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t k = 0; k < forward.size(); k++) {
      const pt &a = forward[k], &b = backward[forward.size() - 1 - k];
      EXPECT_NEAR(a.x, b.x, 1e-9) << k;
      EXPECT_NEAR(a.y, b.y, 1e-9) << k;
    }
    centerline_reverse(&c);
    for (int i = 0, k = 0; i < c.n; i++) {
      EXPECT_EQ(c.c[i][0].x, before[k].x);
      EXPECT_EQ(c.c[i][1].x, before[k + 1].x);
      EXPECT_EQ(c.c[i][2].x, before[k + 2].x);
      EXPECT_EQ(c.c[i][2].y, before[k + 2].y);
      k += 3;
    }
    privcurve_free_members(&pp.curve);
  }
  lumaric_param_free(param);
}

// Strokes come nearest first: from the top left corner, each stroke starts
// where no stroke left is nearer to the end of the one before (an open one
// may be reversed to start at its nearer end).  Dashes on a grid, some
// rows shifted, give many equal distances; a tangle of noise gives a node
// of many ends, whose lines end there.
TEST(CenterlineOrder, EachStrokeIsTheNearestLeft) {
  lumaric_bitmap_t *dashes = bm_alloc(400, 300);
  for (int r = 0; r < 14; r++)
    for (int c = 0; c < 19; c++)
      for (int x = 0; x < 12; x++)
        for (int t = 0; t < 3; t++)
          bm_put_pixel(dashes, 8 + c * 20 + x + (r % 3 == 1 ? 3 : 0), 10 + r * 20 + t, 1);
  lumaric_bitmap_t *noise = bm_alloc(200, 200);
  uint32_t seed = 12345;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 200; x++) {
      seed = seed * 1103515245u + 12345u;
      if (seed >> 31) bm_put_pixel(noise, x, y, 1);
    }
  lumaric_param_t *param = lumaric_param_default();
  for (lumaric_bitmap_t *bm : {dashes, noise}) {
    std::unique_ptr<lumaric_state_t, state_deleter> st(
        lumaric_trace_centerline(param, nullptr, bm));
    ASSERT_NE(st, nullptr);
    std::vector<const lumaric_path_t *> s;
    for (const lumaric_path_t *p = st->strokes; p; p = p->next) s.push_back(p);
    ASSERT_GT(s.size(), 100u);
    auto start = [](const lumaric_path_t *p) {
      return p->open ? p->curve.c[0][1] : p->curve.c[p->curve.n - 1][2];
    };
    auto end = [](const lumaric_path_t *p) { return p->curve.c[p->curve.n - 1][2]; };
    auto d2 = [](lumaric_dpoint_t a, lumaric_dpoint_t b) {
      return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    };
    lumaric_dpoint_t pen{0, (double)bm->h};
    for (size_t i = 0; i < s.size(); i++) {
      double got = d2(pen, start(s[i]));
      for (size_t j = i + 1; j < s.size(); j++) {
        ASSERT_LE(got, d2(pen, start(s[j]))) << i << " before " << j;
        if (s[j]->open) {
          ASSERT_LE(got, d2(pen, end(s[j]))) << i << " before " << j;
        }
      }
      pen = end(s[i]);
    }
  }
  lumaric_param_free(param);
  bm_free(dashes);
  bm_free(noise);
}

} // namespace
