// Purpose: the fitting stages on hand-made boundary paths: prefix sums,
// straight runs and the optimal polygon; vertex placement, orientation and
// smoothing; the joining of curve segments; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/auxiliary.h"
#include "engine/bitmap.h"
#include "engine/curve.h"
#include "engine/decompose.h"
#include "engine/trace.h"

namespace {

// ---- hand-made paths ----

// Boundary of a shape given row by row, top row first: row r covers the
// columns [row[r].first, row[r].second) and overlaps the rows next to it.
// The path starts at the upper left corner of the top row and runs
// counter-clockwise (y up), as decomposition traces it.
std::vector<point_t> rows_outline(const std::vector<std::pair<int, int>> &rows) {
  int h = int(rows.size());
  std::vector<point_t> pts;
  auto walk_to = [&](int x, int y) {
    point_t p = pts.back();
    while (p.x != x || p.y != y) {
      if (p.x != x)
        p.x += p.x < x ? 1 : -1;
      else
        p.y += p.y < y ? 1 : -1;
      pts.push_back(p);
    }
  };
  pts.push_back({rows[0].first, h});
  for (int r = 0; r < h; r++) { // down the left side
    walk_to(rows[r].first, h - r);
    walk_to(rows[r].first, h - r - 1);
  }
  for (int r = h - 1; r >= 0; r--) { // along the bottom, up the right side
    walk_to(rows[r].second, h - r - 1);
    walk_to(rows[r].second, h - r);
  }
  walk_to(rows[0].first, h); // along the top, back to the start
  pts.pop_back();
  return pts;
}

std::vector<point_t> rect_outline(int w, int h) {
  return rows_outline(std::vector<std::pair<int, int>>(h, {0, w}));
}

// Row intervals of a disc of radius r centred at (r, r).
std::vector<std::pair<int, int>> disc_rows(double r) {
  std::vector<std::pair<int, int>> rows;
  int n = int(2 * r);
  for (int y = n - 1; y >= 0; y--) {
    double dy = y + 0.5 - r;
    double hw = std::sqrt(std::max(0.0, r * r - dy * dy));
    int l = int(std::lround(r - hw)), h = int(std::lround(r + hw));
    if (h > l) rows.push_back({l, h});
  }
  return rows;
}

// A path owning a copy of the given points; released with path_free.
struct test_path {
  path_t *p;
  explicit test_path(const std::vector<point_t> &pts, int sign = '+') {
    p = path_new();
    p->sign = sign;
    p->priv->len = int32_t(pts.size());
    p->priv->pt = static_cast<point_t *>(std::malloc(pts.size() * sizeof(point_t)));
    std::memcpy(p->priv->pt, pts.data(), pts.size() * sizeof(point_t));
  }
  test_path(const test_path &) = delete;
  test_path &operator=(const test_path &) = delete;
  ~test_path() {
    if (lent_polygon) p->priv->po = nullptr; // the thread's working array
    path_free(p);
  }
  privpath_t *pp() const { return p->priv; }
  bool lent_polygon = false; // the stages ran one by one, not through fitting
};

// Run the whole fitting loop on one path.
int fit(path_t *p, double alphamax = 1.0, int opticurve = 1, double opttolerance = 0.2) {
  lumaric_param_t param{};
  param.turdsize = 2;
  param.turnpolicy = TURN_MINORITY;
  param.alphamax = alphamax;
  param.opticurve = opticurve;
  param.opttolerance = opttolerance;
  param.progress.max = 1.0;
  progress_t prog{};
  return process_path(p, &param, &prog);
}

int polygon_stages(test_path &t) {
  t.lent_polygon = true;
  privpath_t *pp = t.pp();
  return compute_sums(pp) || find_straight_runs(pp) || optimal_polygon(pp);
}

std::vector<int> po_of(const privpath_t *pp) { return std::vector<int>(pp->po, pp->po + pp->m); }

// Twice the signed area of the polygon of a curve's vertices.
double vertex_area(const privcurve_t &c) {
  double a = 0;
  for (int i = 0; i < c.n; i++) {
    const dpoint_t &p = c.vertex[i], &q = c.vertex[(i + 1) % c.n];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

// The shapes of the property tests: a disc, a wedge, a figure with concave
// and convex parts, a thin staircase diagonal, a D with corners beside arcs,
// two small blocks with a bump.
std::vector<std::vector<std::pair<int, int>>> sample_shapes() {
  std::vector<std::vector<std::pair<int, int>>> shapes;
  shapes.push_back(disc_rows(12.3));
  std::vector<std::pair<int, int>> wedge, cross, stair;
  for (int r = 0; r < 12; r++) wedge.push_back({r / 3, 30 - r});
  for (int r = 0; r < 15; r++) {
    bool bar = r >= 5 && r < 10;
    cross.push_back(bar ? std::make_pair(0, 15) : std::make_pair(5, 10 + r % 3));
  }
  for (int r = 0; r < 14; r++) stair.push_back({r, r + 3});
  std::vector<std::pair<int, int>> dshape = disc_rows(11.6);
  for (auto &r : dshape) r.first = 0;
  shapes.push_back(wedge);
  shapes.push_back(cross);
  shapes.push_back(stair);
  shapes.push_back(dshape);
  shapes.push_back({{4, 8}, {4, 9}, {4, 8}});
  shapes.push_back({{0, 3}, {0, 4}, {0, 3}});
  shapes.push_back({{1, 5}, {0, 5}, {0, 5}, {1, 5}});
  return shapes;
}

// ---- small helpers ----

TEST(TraceAux, ModAndFloordivRoundTowardsMinusInfinity) {
  struct {
    int a, n, mod, floordiv;
  } cases[] = {{-1, 5, 4, -1}, {-5, 5, 0, -1}, {-6, 5, 4, -2}, {0, 5, 0, 0},
               {4, 5, 4, 0},   {5, 5, 0, 1},   {12, 5, 2, 2},  {-1, 2, 1, -1}};
  for (const auto &c : cases) {
    EXPECT_EQ(mod(c.a, c.n), c.mod) << c.a << " mod " << c.n;
    EXPECT_EQ(floordiv(c.a, c.n), c.floordiv) << c.a << " / " << c.n;
  }
  EXPECT_EQ(floordiv(1, 2), 0);
  EXPECT_TRUE(cyclic(3, 4, 1));
  EXPECT_TRUE(cyclic(3, 0, 1));
  EXPECT_FALSE(cyclic(3, 1, 1));
  EXPECT_FALSE(cyclic(1, 1, 1));
}

TEST(TraceAux, TangentParameter) {
  // Legs crossed with (1, 0) give F = -2, 0, 4: 2u^2 + 4u - 2 = 0, the
  // root sqrt(2) - 1 is r1; with the direction reversed it is r2.
  const dpoint_t p0 = {0, 0}, p1 = {1, 2}, p2 = {3, 2}, p3 = {3, -2};
  EXPECT_DOUBLE_EQ(tangent_parameter(p0, p1, p2, p3, {0, 0}, {1, 0}), std::sqrt(2.0) - 1);
  EXPECT_DOUBLE_EQ(tangent_parameter(p0, p1, p2, p3, {1, 0}, {0, 0}), std::sqrt(2.0) - 1);
  // A segment falling all the way is never horizontal: F = 1, 0, 1 gives
  // disc < 0.
  EXPECT_EQ(tangent_parameter({0, 0}, {1, -1}, {2, -1}, {3, -2}, {0, 0}, {1, 0}), -1.0);
  // A symmetric arch has a = 0: no parameter, even at its horizontal apex.
  EXPECT_EQ(tangent_parameter({0, 0}, {1, 1}, {2, 1}, {3, 0}, {0, 0}, {1, 0}), -1.0);
}

// ---- optimal polygon ----

TEST(TracePolygon, SinglePixel) {
  test_path t({{0, 1}, {0, 0}, {1, 0}, {1, 1}});
  ASSERT_EQ(polygon_stages(t), 0);
  const sums_t &s = t.pp()->sums[4];
  EXPECT_EQ(s.x, 2);
  EXPECT_EQ(s.y, -2);
  EXPECT_EQ(s.x2, 2);
  EXPECT_EQ(s.xy, -1);
  EXPECT_EQ(s.y2, 2);
  EXPECT_EQ(t.pp()->x0, 0);
  EXPECT_EQ(t.pp()->y0, 1);
  EXPECT_EQ(std::vector<int>(t.pp()->lon, t.pp()->lon + 4), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_EQ(po_of(t.pp()), (std::vector<int>{0, 1, 2, 3}));
}

struct rect_case {
  int w, h;
};

class TraceRectangle : public ::testing::TestWithParam<rect_case> {};

TEST_P(TraceRectangle, CornersAreTheVertices) {
  auto [w, h] = GetParam();
  test_path t(rect_outline(w, h));
  ASSERT_EQ(int(t.pp()->len), 2 * w + 2 * h);
  ASSERT_EQ(fit(t.p), 0);
  EXPECT_EQ(po_of(t.pp()), (std::vector<int>{0, h, h + w, 2 * h + w}));
  // The fitted edge lines are the sides, so the vertices stay on the corners.
  const privcurve_t &c = t.pp()->curve;
  ASSERT_EQ(c.n, 4);
  dpoint_t corners[4] = {{0, double(h)}, {0, 0}, {double(w), 0}, {double(w), double(h)}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(c.vertex[i].x, corners[i].x) << i;
    EXPECT_EQ(c.vertex[i].y, corners[i].y) << i;
  }
  // A corner needs dd = w h / (w + h) of at least 4 (raw alpha 1).
  for (int i = 0; i < 4; i++) EXPECT_EQ(c.tag[i], w * h >= 4 * (w + h) ? TAG_CORNER : TAG_CURVE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TraceRectangle,
                         ::testing::Values(rect_case{5, 3}, rect_case{2, 2}, rect_case{3, 7},
                                           rect_case{40, 2}, rect_case{33, 65}),
                         [](const auto &p) {
                           return std::to_string(p.param.w) + "x" + std::to_string(p.param.h);
                         });

TEST(TracePolygon, LongRunsAcrossAStaircase) {
  // A 45-degree band: its two long sides are straight runs of many steps, so
  // the polygon needs only a handful of vertices.
  std::vector<std::pair<int, int>> rows;
  for (int r = 0; r < 30; r++) rows.push_back({r, r + 4});
  test_path t(rows_outline(rows));
  ASSERT_EQ(polygon_stages(t), 0);
  int n = t.pp()->len;
  EXPECT_LE(t.pp()->m, 8);
  std::vector<int> po = po_of(t.pp());
  EXPECT_EQ(po[0], 0);
  for (size_t i = 1; i < po.size(); i++) EXPECT_LT(po[i - 1], po[i]);
  EXPECT_LT(po.back(), n);
  // Every lon reaches forward, never back onto its own point.
  for (int i = 0; i < n; i++) EXPECT_NE(t.pp()->lon[i], i) << i;
}

TEST(TracePolygon, SegmentPenaltyIsZeroOnStraightSidesAndWraps) {
  test_path t(rect_outline(5, 3));
  ASSERT_EQ(compute_sums(t.pp()), 0);
  EXPECT_EQ(segment_penalty(t.pp(), 0, 3), 0.0);   // left side
  EXPECT_EQ(segment_penalty(t.pp(), 11, 16), 0.0); // top side, back to point 0
  // Edge (0,3) -> (5,0), cutting the lower left corner: points at distances
  // 0, 3, 6, 9, 12, 15, 10, 5, 0 over |edge| = sqrt(34), times |edge|.
  double d[] = {0, 3, 6, 9, 12, 15, 10, 5, 0}, ss = 0;
  for (double v : d) ss += v * v;
  EXPECT_NEAR(segment_penalty(t.pp(), 0, 8), std::sqrt(ss / 9), 1e-12);
}

TEST(TracePolygon, EqualTotalsGoToTheLargestPredecessor) {
  // Three rows: one pixel, two pixels, one pixel.  The shape is symmetric
  // about y = 1.5, so the polygons 0, 3, 6, 9 and its mirror image 0, 3, 4, 7
  // have the same total penalty; the larger last vertex, 9, wins.
  test_path t(rows_outline({{0, 1}, {0, 2}, {0, 1}}));
  ASSERT_EQ(polygon_stages(t), 0);
  ASSERT_EQ(t.pp()->len, 10);
  auto total = [&](std::vector<int> po) {
    double pen = 0;
    po.push_back(10);
    for (size_t k = 1; k < po.size(); k++) pen = segment_penalty(t.pp(), po[k - 1], po[k]) + pen;
    return pen;
  };
  EXPECT_EQ(total({0, 3, 6, 9}), total({0, 3, 4, 7}));
  EXPECT_EQ(po_of(t.pp()), (std::vector<int>{0, 3, 6, 9}));
}

// The straight runs and the polygon as the search defines them, step by
// step, for the comparison below: a walk along the next-corner table with
// four direction counters, and the programme over every candidate edge.
std::vector<int32_t> plain_straight_runs(const std::vector<point_t> &pt) {
  int n = int(pt.size());
  std::vector<int32_t> nc(n), pivk(n);
  for (int i = n - 1, k = 0; i >= 0; i--) {
    if (pt[i].x != pt[k].x && pt[i].y != pt[k].y) k = i + 1;
    nc[i] = k;
  }
  auto dir = [&](int a, int b) {
    return (3 + 3 * sign(pt[b].x - pt[a].x) + sign(pt[b].y - pt[a].y)) / 2;
  };
  auto cr = [](int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; };
  for (int i = n - 1; i >= 0; i--) {
    int ct[4] = {};
    ct[dir(i, (i + 1) % n)]++;
    int64_t c0x = 0, c0y = 0, c1x = 0, c1y = 0;
    int k = nc[i], k1 = i;
    bool found = false;
    for (;;) {
      ct[dir(k1, k)]++;
      if (ct[0] && ct[1] && ct[2] && ct[3]) {
        pivk[i] = k1;
        found = true;
        break;
      }
      int64_t x = pt[k].x - pt[i].x, y = pt[k].y - pt[i].y;
      if (cr(c0x, c0y, x, y) < 0 || cr(c1x, c1y, x, y) > 0) break;
      if (std::abs(x) > 1 || std::abs(y) > 1) {
        int64_t ox = x + (y >= 0 && (y > 0 || x < 0) ? 1 : -1);
        int64_t oy = y + (x <= 0 && (x < 0 || y < 0) ? 1 : -1);
        if (cr(c0x, c0y, ox, oy) >= 0) c0x = ox, c0y = oy;
        ox = x + (y <= 0 && (y < 0 || x < 0) ? 1 : -1);
        oy = y + (x >= 0 && (x > 0 || y < 0) ? 1 : -1);
        if (cr(c1x, c1y, ox, oy) <= 0) c1x = ox, c1y = oy;
      }
      k1 = k;
      k = nc[k1];
      if (!cyclic(k, i, k1)) break;
    }
    if (found) continue;
    int64_t dx = sign(pt[k].x - pt[k1].x), dy = sign(pt[k].y - pt[k1].y);
    int64_t x = pt[k1].x - pt[i].x, y = pt[k1].y - pt[i].y;
    int64_t a = cr(c0x, c0y, x, y), b = cr(c0x, c0y, dx, dy);
    int64_t c = cr(c1x, c1y, x, y), d = cr(c1x, c1y, dx, dy);
    int64_t j = 10000000;
    if (b < 0) j = floordiv(a, -b);
    if (d > 0) j = std::min(j, floordiv(-c, d));
    pivk[i] = int32_t(((k1 + j) % n + n) % n);
  }
  std::vector<int32_t> lon(n);
  pivots_to_runs(pivk.data(), lon.data(), n);
  return lon;
}

std::vector<int> plain_polygon(const privpath_t *pp) {
  int n = pp->len;
  std::vector<int> clip0(n), clip1(n + 1), seg0(n + 1), seg1(n + 1), prev(n + 1);
  std::vector<double> pen(n + 1);
  for (int i = 0; i < n; i++) {
    int c = mod(pp->lon[mod(i - 1, n)] - 1, n);
    if (c == i) c = mod(i + 1, n);
    clip0[i] = c < i ? n : c;
  }
  for (int i = 0, j = 1; i < n; i++)
    while (j <= clip0[i]) clip1[j++] = i;
  int m = 0;
  for (int i = 0; i < n; m++) {
    seg0[m] = i;
    i = clip0[i];
  }
  seg0[m] = n;
  for (int j = m, i = n; j > 0; j--) {
    seg1[j] = i;
    i = clip1[i];
  }
  for (int j = 1; j <= m; j++)
    for (int i = seg1[j]; i <= seg0[j]; i++) {
      double best = -1;
      for (int k = seg0[j - 1]; k >= clip1[i]; k--) {
        double t = segment_penalty(pp, k, i) + pen[k];
        if (best < 0 || t < best) {
          prev[i] = k;
          best = t;
        }
      }
      pen[i] = best;
    }
  std::vector<int> po(m);
  for (int i = n, j = m - 1; j >= 0; j--) po[j] = i = prev[i];
  return po;
}

TEST(TracePolygon, RunsAndPolygonAsTheSearchDefinesThem) {
  // The straight-run search and the polygon programme are written for
  // speed: walks over a table of corners that end where the fourth
  // direction is known to appear, candidate edges two at a time.  On the
  // paths of random bitmaps, every turn policy, they give what the plain
  // search gives, index for index.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int paths = 0;
  for (int b = 0; b < 8; b++) {
    int w = 24 + int(next() % 90), h = 24 + int(next() % 90);
    int density = 5 + int(next() % 60); // percent black
    lumaric_bitmap_t *bm = bm_alloc(w, h);
    ASSERT_NE(bm, nullptr);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // clusters as well as single pixels: blocks of 4 x 3 share a draw
        uint64_t r = b % 2 ? next() : (uint64_t(x / 4) * 7919 + uint64_t(y / 3) * 104729) ^ state;
        if (int(r % 100) < density) bm_put_pixel(bm, x, y, 1);
      }
    for (int policy = TURN_BLACK; policy <= TURN_RANDOM; policy++) {
      lumaric_param_t param{};
      param.turnpolicy = policy;
      param.threads = 1;
      progress_t prog{};
      path_t *plist = nullptr;
      ASSERT_EQ(bm_to_pathlist(bm, &plist, &param, &prog), 0);
      for (path_t *p = plist; p; p = p->next, paths++) {
        privpath_t *pp = p->priv;
        std::vector<point_t> pts(pp->pt, pp->pt + pp->len);
        ASSERT_EQ(compute_sums(pp) || find_straight_runs(pp), 0);
        ASSERT_EQ(std::vector<int32_t>(pp->lon, pp->lon + pp->len), plain_straight_runs(pts))
            << "bitmap " << b << ", policy " << policy << ", path of " << pp->len;
        ASSERT_EQ(optimal_polygon(pp), 0);
        ASSERT_EQ(po_of(pp), plain_polygon(pp))
            << "bitmap " << b << ", policy " << policy << ", path of " << pp->len;
        pp->po = nullptr; // the thread's working array
      }
      pathlist_free(plist);
    }
    bm_free(bm);
  }
  EXPECT_GT(paths, 1000);
}

// ---- vertex placement and smoothing ----

TEST(TraceSmooth, UnitSquareIsFourCurves) {
  test_path t({{0, 1}, {0, 0}, {1, 0}, {1, 1}});
  ASSERT_EQ(fit(t.p, 1.0, 0), 0);
  const privcurve_t &c = t.pp()->curve;
  ASSERT_EQ(c.n, 4);
  dpoint_t v[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(c.vertex[i].x, v[i].x);
    EXPECT_EQ(c.vertex[i].y, v[i].y);
  }
  for (int j = 0; j < 4; j++) {
    const dpoint_t &a = v[(j + 3) % 4], &b = v[j], &k = v[(j + 1) % 4];
    EXPECT_EQ(c.tag[j], TAG_CURVE);
    EXPECT_EQ(c.alpha0[j], 0.0);
    EXPECT_EQ(c.alpha[j], 0.55);
    EXPECT_EQ(c.beta[j], 0.5);
    EXPECT_EQ(c.c[j][0].x, (b.x - a.x) * 0.775 + a.x);
    EXPECT_EQ(c.c[j][0].y, (b.y - a.y) * 0.775 + a.y);
    EXPECT_EQ(c.c[j][1].x, (b.x - k.x) * 0.775 + k.x);
    EXPECT_EQ(c.c[j][1].y, (b.y - k.y) * 0.775 + k.y);
    EXPECT_EQ(c.c[j][2].x, (b.x + k.x) / 2);
    EXPECT_EQ(c.c[j][2].y, (b.y + k.y) / 2);
  }
  EXPECT_EQ(c.alphacurve, 1);
  // Joining off: the smoothed curve is final and the public curve shares it.
  EXPECT_EQ(t.pp()->fcurve, &t.pp()->curve);
  EXPECT_EQ(t.pp()->ocurve.n, 0);
  EXPECT_EQ(t.p->curve.n, 4);
  EXPECT_EQ(t.p->curve.c, c.c);
}

TEST(TraceSmooth, AlphamaxZeroGivesCorners) {
  test_path t({{0, 1}, {0, 0}, {1, 0}, {1, 1}});
  ASSERT_EQ(fit(t.p, 0.0, 0), 0);
  const privcurve_t &c = t.pp()->curve;
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(c.tag[j], TAG_CORNER);
    EXPECT_EQ(c.c[j][1].x, c.vertex[j].x);
    EXPECT_EQ(c.c[j][1].y, c.vertex[j].y);
    EXPECT_EQ(c.alpha[j], 0.0);
  }
}

// A curve with the given vertices, smoothed with alphamax.
struct smoothed {
  privcurve_t c{};
  smoothed(const std::vector<dpoint_t> &v, double alphamax) {
    EXPECT_EQ(privcurve_init(&c, int(v.size())), 0);
    for (size_t i = 0; i < v.size(); i++) c.vertex[i] = v[i];
    smooth_curve(&c, alphamax);
  }
  ~smoothed() { privcurve_free_members(&c); }
};

TEST(TraceSmooth, RightAngleCornerAndTheThresholdTie) {
  const std::vector<dpoint_t> v = {{0, 10}, {0, 0}, {10, 0}};
  const double alpha = (1 - 1 / 5.0) / 0.75; // denom 20, area 100, dd 5
  {
    smoothed s(v, 1.0);
    EXPECT_EQ(s.c.alpha0[1], alpha);
    EXPECT_EQ(s.c.tag[1], TAG_CORNER);
    EXPECT_EQ(s.c.alpha[1], alpha);
    EXPECT_EQ(s.c.c[1][1].x, 0.0);
    EXPECT_EQ(s.c.c[1][2].x, 5.0);
    EXPECT_EQ(s.c.c[1][2].y, 0.0);
  }
  { // alpha equal to alphamax is a corner
    smoothed s(v, alpha);
    EXPECT_EQ(s.c.tag[1], TAG_CORNER);
  }
  { // just above: a curve, alpha clamped to 1
    smoothed s(v, std::nextafter(alpha, 2.0));
    EXPECT_EQ(s.c.tag[1], TAG_CURVE);
    EXPECT_EQ(s.c.alpha[1], 1.0);
    EXPECT_EQ(s.c.alpha0[1], alpha);
    EXPECT_EQ(s.c.c[1][0].y, 0.0); // f = 1: the control points meet at the vertex
    EXPECT_EQ(s.c.c[1][1].x, 0.0);
  }
}

TEST(TraceSmooth, StraightRunAndEqualNeighbours) {
  { // vertex 1 on the line from vertex 0 to vertex 2: alpha 0, a curve
    smoothed s({{0, 0}, {3, 0}, {6, 0}, {3, 5}}, 1.0);
    EXPECT_EQ(s.c.alpha0[1], 0.0);
    EXPECT_EQ(s.c.tag[1], TAG_CURVE);
    EXPECT_EQ(s.c.alpha[1], 0.55);
  }
  {
    smoothed s({{0, 0}, {3, 0}, {6, 0}, {3, 5}}, 0.0);
    EXPECT_EQ(s.c.tag[1], TAG_CORNER);
  }
  { // equal neighbours: denom 0, alpha 4/3
    smoothed s({{0, 0}, {3, 4}}, 1.0);
    EXPECT_EQ(s.c.alpha0[0], 4.0 / 3.0);
    EXPECT_EQ(s.c.tag[0], TAG_CORNER);
  }
  {
    smoothed s({{0, 0}, {3, 4}}, 1.34);
    EXPECT_EQ(s.c.tag[0], TAG_CURVE);
    EXPECT_EQ(s.c.alpha[0], 1.0);
  }
}

TEST(TraceSmooth, ReverseVertices) {
  for (int m : {1, 2, 4, 5}) {
    privcurve_t c{};
    ASSERT_EQ(privcurve_init(&c, m), 0);
    for (int i = 0; i < m; i++) c.vertex[i] = {double(i), -double(i)};
    reverse_vertices(&c);
    for (int i = 0; i < m; i++) EXPECT_EQ(c.vertex[i].x, double(m - 1 - i)) << m << " " << i;
    privcurve_free_members(&c);
  }
}

TEST(TraceSmooth, HolesRunClockwise) {
  auto rows = disc_rows(6.5);
  test_path outer(rows_outline(rows), '+'), hole(rows_outline(rows), '-');
  ASSERT_EQ(fit(outer.p), 0);
  ASSERT_EQ(fit(hole.p), 0);
  EXPECT_GT(vertex_area(outer.pp()->curve), 0);
  EXPECT_LT(vertex_area(hole.pp()->curve), 0);
  int m = outer.pp()->curve.n;
  ASSERT_EQ(hole.pp()->curve.n, m);
  for (int i = 0; i < m; i++) {
    EXPECT_EQ(hole.pp()->curve.vertex[i].x, outer.pp()->curve.vertex[m - 1 - i].x);
    EXPECT_EQ(hole.pp()->curve.vertex[i].y, outer.pp()->curve.vertex[m - 1 - i].y);
  }
}

TEST(TracePlacement, VerticesStayInTheirUnitSquares) {
  bool on_border = false;
  for (const auto &rows : sample_shapes()) {
    test_path t(rows_outline(rows));
    ASSERT_EQ(fit(t.p), 0);
    const privpath_t *pp = t.pp();
    for (int i = 0; i < pp->m; i++) {
      point_t s = pp->pt[pp->po[i]];
      double dx = std::fabs(pp->curve.vertex[i].x - s.x);
      double dy = std::fabs(pp->curve.vertex[i].y - s.y);
      EXPECT_LE(dx, 0.5);
      EXPECT_LE(dy, 0.5);
      if (dx == 0.5 || dy == 0.5) on_border = true;
    }
  }
  // The wedge's sharp tip has its optimum outside its square.
  EXPECT_TRUE(on_border);
}

TEST(TracePlacement, VerticesMinimiseTheDistanceToBothLines) {
  // Each vertex is the point of the unit square around its lattice point s
  // that is closest (in summed squared distances) to its two edge lines.
  // When the lines' quadratic forms are singular (parallel lines, or an edge
  // without a direction) a line through s across them is added.
  int checked = 0, singular = 0;
  for (const auto &rows : sample_shapes()) {
    test_path t(rows_outline(rows));
    // the stages up to the placement: the prefix sums stay for fit_line
    ASSERT_EQ(polygon_stages(t) || place_vertices(t.pp()), 0);
    const privpath_t *pp = t.pp();
    int n = pp->len, m = pp->m;
    // Squared distance from each edge's line as a quadratic form.
    std::vector<std::array<double, 9>> q(m);
    for (int i = 0; i < m; i++) {
      int j = pp->po[(i + 1) % m];
      if (j <= pp->po[i]) j += n;
      dpoint_t ctr, dir;
      fit_line(pp, pp->po[i], j, &ctr, &dir);
      double d = dir.x * dir.x + dir.y * dir.y;
      double v[3] = {dir.y, -dir.x, dir.x * ctr.y - dir.y * ctr.x};
      for (int k = 0; k < 9; k++) q[i][k] = d == 0 ? 0 : v[k / 3] * v[k % 3] / d;
    }
    for (int i = 0; i < m; i++) {
      double sx = pp->pt[pp->po[i]].x - pp->x0, sy = pp->pt[pp->po[i]].y - pp->y0;
      double vx = pp->curve.vertex[i].x - pp->x0, vy = pp->curve.vertex[i].y - pp->y0;
      std::array<double, 9> Q;
      for (int k = 0; k < 9; k++) Q[k] = q[(i + m - 1) % m][k] + q[i][k];
      // Singular: add the line through s along the null direction of Q.
      for (int guard = 0; Q[0] * Q[4] - Q[1] * Q[3] == 0 && guard < 2; guard++) {
        double ux = Q[0] > Q[4] ? -Q[1] : Q[4] != 0 ? -Q[4] : 1;
        double uy = Q[0] > Q[4] ? Q[0] : Q[4] != 0 ? Q[3] : 0;
        double v[3] = {ux, uy, -(ux * sx + uy * sy)};
        for (int k = 0; k < 9; k++) Q[k] += v[k / 3] * v[k % 3] / (ux * ux + uy * uy);
        singular += guard == 0;
      }
      auto cost = [&](double x, double y) {
        double w[3] = {x, y, 1}, c = 0;
        for (int k = 0; k < 9; k++) c += Q[k] * w[k / 3] * w[k % 3];
        return c;
      };
      double best = 1e300;
      for (int a = 0; a <= 100; a++)
        for (int b = 0; b <= 100; b++)
          best = std::min(best, cost(sx - 0.5 + a / 100.0, sy - 0.5 + b / 100.0));
      EXPECT_LE(cost(vx, vy), best + 1e-9) << "vertex " << i;
      checked++;
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_GT(singular, 0);
}

// ---- curve optimisation ----

TEST(TraceJoin, CornersOnlyCopiesEverySegmentShiftedByOne) {
  test_path t(rows_outline(disc_rows(8.5)));
  ASSERT_EQ(fit(t.p, 0.0, 1), 0);
  const privcurve_t &c = t.pp()->curve, &o = t.pp()->ocurve;
  ASSERT_EQ(o.n, c.n);
  int m = c.n;
  for (int i = 0; i < m; i++) {
    int k = (i + 1) % m;
    EXPECT_EQ(o.tag[i], TAG_CORNER);
    EXPECT_EQ(o.c[i][1].x, c.c[k][1].x);
    EXPECT_EQ(o.c[i][2].y, c.c[k][2].y);
    EXPECT_EQ(o.vertex[i].x, c.vertex[k].x);
    EXPECT_EQ(o.beta[i], 0.5);
  }
  EXPECT_EQ(t.pp()->fcurve, &t.pp()->ocurve);
  EXPECT_EQ(t.p->curve.c, o.c);
}

// Index in the smoothed curve of each end point of the joined curve, or -1.
std::vector<int> joined_nodes(const privpath_t *pp) {
  const privcurve_t &c = pp->curve, &o = pp->ocurve;
  std::vector<int> nodes;
  int from = 0;
  for (int i = 0; i < o.n; i++) {
    int found = -1;
    for (int k = from; k <= c.n && found < 0; k++) {
      const dpoint_t &p = c.c[k % c.n][2];
      if (p.x == o.c[i][2].x && p.y == o.c[i][2].y) found = k;
    }
    nodes.push_back(found);
    if (found >= 0) from = found + 1;
  }
  return nodes;
}

TEST(TraceJoin, RunsOfOneTurningDirectionAreJoined) {
  int kept_before_joined = 0;
  for (const auto &rows : sample_shapes()) {
    test_path t(rows_outline(rows));
    ASSERT_EQ(fit(t.p), 0);
    const privpath_t *pp = t.pp();
    const privcurve_t &c = pp->curve, &o = pp->ocurve;
    int m = c.n;
    EXPECT_LE(o.n, m);
    // Each joined segment ends where a smoothed one ends, in order, and the
    // joined curve closes at the end of the smoothed curve's segment 0.
    std::vector<int> nodes = joined_nodes(pp);
    ASSERT_EQ(nodes.back(), m);
    int prev = 0;
    for (int i = 0; i < o.n; i++) {
      ASSERT_GT(nodes[i], prev) << i;
      if (nodes[i] - prev > 1) {
        // A joined run: curve segments turning one way, every edge within
        // 179 degrees of the first.
        EXPECT_EQ(o.tag[i], TAG_CURVE);
        int conv =
            sign(area(c.vertex[prev % m], c.vertex[(prev + 1) % m], c.vertex[(prev + 2) % m]));
        EXPECT_NE(conv, 0);
        dpoint_t a = c.vertex[prev % m], b = c.vertex[(prev + 1) % m];
        for (int k = prev + 1; k <= nodes[i]; k++) {
          int km = k % m;
          EXPECT_EQ(c.tag[km], TAG_CURVE);
          EXPECT_EQ(sign(area(c.vertex[(k + m - 1) % m], c.vertex[km], c.vertex[(k + 1) % m])),
                    conv);
          if (k + 1 <= nodes[i]) {
            dpoint_t p = c.vertex[km], q = c.vertex[(k + 1) % m];
            EXPECT_GE(dot(a, b, p, q), dist(a, b) * dist(p, q) * -0.999847695156);
          }
        }
        EXPECT_GT(o.beta[i], 0.0);
        EXPECT_LT(o.beta[i], 1.0);
        // Its vertex is where the tangent lines at its two ends meet.
        dpoint_t p0 = c.c[prev % m][2], p1 = c.vertex[(prev + 1) % m];
        dpoint_t p3 = c.c[nodes[i] % m][2], p2 = c.vertex[nodes[i] % m];
        double den = cross(p0, p1, p3, p2);
        double u = cross(p0, p3, p3, p2) / den;
        EXPECT_NEAR(o.vertex[i].x, p0.x + u * (p1.x - p0.x), 1e-9);
        EXPECT_NEAR(o.vertex[i].y, p0.y + u * (p1.y - p0.y), 1e-9);
      } else {
        EXPECT_EQ(o.tag[i], c.tag[nodes[i] % m]);
        EXPECT_EQ(o.c[i][1].x, c.c[nodes[i] % m][1].x);
        // beta = s / (s + t of the next segment): 1 / 2 between two kept
        // segments, something else before a joined one.
        int next_len = nodes[(i + 1) % o.n] - (i + 1 < o.n ? nodes[i] : 0);
        if (next_len == 1)
          EXPECT_EQ(o.beta[i], 0.5);
        else
          EXPECT_NE(o.beta[i], 0.5);
        kept_before_joined += next_len > 1;
      }
      prev = nodes[i];
    }
    EXPECT_EQ(o.alphacurve, 1);
  }
  EXPECT_GT(kept_before_joined, 0);
}

TEST(TraceJoin, DiscBecomesAFewSegments) {
  test_path t(rows_outline(disc_rows(20.0)));
  ASSERT_EQ(fit(t.p), 0);
  EXPECT_GE(t.pp()->curve.n, 10);
  EXPECT_LE(t.pp()->ocurve.n, t.pp()->curve.n / 2);
  // Even an unlimited tolerance cannot join a bend of 179 degrees or more.
  test_path loose(rows_outline(disc_rows(20.0)));
  ASSERT_EQ(fit(loose.p, 1.0, 1, 1e9), 0);
  EXPECT_GE(loose.pp()->ocurve.n, 3);
}

TEST(TraceJoin, ZeroToleranceJoinsNothingOnADisc) {
  // No replacement of a disc's segments lies exactly on the edges.
  test_path t(rows_outline(disc_rows(20.0)));
  ASSERT_EQ(fit(t.p, 1.0, 1, 0.0), 0);
  EXPECT_EQ(t.pp()->ocurve.n, t.pp()->curve.n);
}

// Shapes of four vertices where one rule alone keeps every segment apart:
// without it, some run would be joined.
struct reject_case {
  const char *name;
  std::vector<std::pair<int, int>> rows;
  double opttolerance;
};

class TraceJoinRejects : public ::testing::TestWithParam<reject_case> {};

TEST_P(TraceJoinRejects, NothingIsJoined) {
  const reject_case &rc = GetParam();
  test_path t(rows_outline(rc.rows));
  ASSERT_EQ(fit(t.p, 1.0, 1, rc.opttolerance), 0);
  EXPECT_EQ(t.pp()->curve.n, 4);
  EXPECT_EQ(t.pp()->ocurve.n, 4);
}

INSTANTIATE_TEST_SUITE_P(Rules, TraceJoinRejects,
                         ::testing::Values(
                             // runs turning by 179 degrees or more
                             reject_case{"bend_limit_small", {{1, 4}, {1, 2}}, 1.0},
                             reject_case{"bend_limit_flat", {{2, 33}, {6, 29}}, 5.0},
                             // a replacement cutting inside the corners of the curve it replaces
                             reject_case{"corner_test", {{0, 6}, {2, 8}, {4, 9}, {6, 11}}, 0.2},
                             // runs through corners (convexity 0)
                             reject_case{
                                 "through_corners", {{4, 9}, {5, 11}, {7, 12}, {8, 14}}, 1.0}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(TraceJoin, RaisingTheToleranceNeverAddsSegments) {
  for (const auto &rows : sample_shapes()) {
    int last = 1 << 30;
    for (double tol : {0.0, 0.05, 0.2, 0.5, 1.0, 3.0}) {
      test_path t(rows_outline(rows));
      ASSERT_EQ(fit(t.p, 1.0, 1, tol), 0);
      EXPECT_LE(t.pp()->ocurve.n, last) << tol;
      last = t.pp()->ocurve.n;
    }
  }
}

// ---- exact values ----

struct joined_segment {
  int tag;
  dpoint_t c[3]; // c[0] is not compared for corners
  double alpha, beta;
};

TEST(TraceExact, EveryStageGivesTheSameBits) {
  // Traced coordinates are written to the output files, so they must come
  // out bit for bit as the fitting rules define them.  The expected values
  // were worked out apart from this code, evaluating each formula in its
  // written order in IEEE doubles.  The shape has arcs of several
  // curvatures, a vertex moved to the border of its unit square, straight
  // sides meeting at a corner and a run of segments that is joined.
  test_path t(rows_outline({{3, 9},
                            {1, 12},
                            {0, 14},
                            {0, 15},
                            {0, 15},
                            {1, 15},
                            {2, 15},
                            {2, 15},
                            {2, 15},
                            {2, 15},
                            {2, 15},
                            {2, 15}}));
  ASSERT_EQ(fit(t.p), 0);
  const std::vector<int> po = {0, 6, 12, 17, 30, 39, 49};
  const dpoint_t vertex[] = {
      {0x1.b0eddf2c12673p+1, 0x1.8000000000000p+3},
      {-0x1.0000000000000p-1, 0x1.23e5d99a7e993p+3},
      {0x1.ffffffffffffcp+0, 0x1.41bc9fb78dabdp+2},
      {0x1.0000000000000p+1, 0x0.0p+0},
      {0x1.e000000000000p+3, 0x0.0p+0},
      {0x1.e000000000000p+3, 0x1.234405444fd4fp+3},
      {0x1.020e3b4d52b94p+3, 0x1.8000000000000p+3},
  };
  const joined_segment joined[] = {
      {TAG_CURVE,
       {{-0x1.af4cb1dd0cc50p-3, 0x1.2ac37e0075b08p+3},
        {-0x1.4129f05ce1190p-2, 0x1.1a21558cbb592p+3},
        {0x1.7fffffffffffcp-1, 0x1.c4c42976456f2p+2}},
       0x1.b3aa602526d6bp-1,
       0x1.0000000000000p-1},
      {TAG_CURVE,
       {{0x1.6fffffffffffdp+0, 0x1.7cb3374d605d4p+2},
        {0x1.ffffffffffffdp+0, 0x1.f2b12ac2e863fp+1},
        {0x1.ffffffffffffep+0, 0x1.41bc9fb78dabdp+1}},
       0x1.199999999999ap-1,
       0x1.0000000000000p-1},
      {TAG_CURVE,
       {{0x1.0000000000000p+1, 0x1.62c399106d180p-4},
        {0x1.1cab421b45f20p+1, 0x0.0p+0},
        {0x1.1000000000000p+3, 0x0.0p+0}},
       0x1.ee5b888cc143dp-1,
       0x1.0000000000000p-1},
      {TAG_CORNER,
       {{0x0.0p+0, 0x0.0p+0},
        {0x1.e000000000000p+3, 0x0.0p+0},
        {0x1.e000000000000p+3, 0x1.234405444fd4fp+2}},
       0x1.1593839e73343p+0,
       0x1.0000000000000p-1},
      {TAG_CURVE,
       {{0x1.e000000000000p+3, 0x1.199106f5faaa7p+3},
        {0x1.d89bf5a53ea26p+3, 0x1.265a90c7d4a81p+3},
        {0x1.71071da6a95cap+3, 0x1.51a202a227ea8p+3}},
       0x1.dde6907b10063p-1,
       0x1.659bee7d44c73p-2},
      {TAG_CURVE,
       {{0x1.c8c579e570160p+2, 0x1.8c65998fbb953p+3},
        {0x1.f45c68927cb94p+1, 0x1.8c7f7bc4b5254p+3},
        {0x1.70eddf2c12673p+0, 0x1.51f2eccd3f4cap+3}},
       0x1.5c37af1af5308p-1,
       0x1.4d90933fb7ca5p-1},
  };
  const privpath_t *pp = t.pp();
  EXPECT_EQ(po_of(pp), po);
  ASSERT_EQ(pp->curve.n, 7);
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(pp->curve.vertex[i].x, vertex[i].x) << "vertex " << i;
    EXPECT_EQ(pp->curve.vertex[i].y, vertex[i].y) << "vertex " << i;
  }
  const privcurve_t &o = pp->ocurve;
  ASSERT_EQ(o.n, 6);
  for (int i = 0; i < 6; i++) {
    const joined_segment &e = joined[i];
    EXPECT_EQ(o.tag[i], e.tag) << "segment " << i;
    for (int k = e.tag == TAG_CORNER ? 1 : 0; k < 3; k++) {
      EXPECT_EQ(o.c[i][k].x, e.c[k].x) << "segment " << i << " point " << k;
      EXPECT_EQ(o.c[i][k].y, e.c[k].y) << "segment " << i << " point " << k;
    }
    EXPECT_EQ(o.alpha[i], e.alpha) << "segment " << i;
    EXPECT_EQ(o.beta[i], e.beta) << "segment " << i;
  }
}

// FNV-1a over the bytes of integers and of the bit patterns of doubles.
struct digest {
  uint64_t h = 14695981039346656037u;
  void u64(uint64_t v) {
    for (int b = 0; b < 8; b++) {
      h ^= (v >> (8 * b)) & 0xff;
      h *= 1099511628211u;
    }
  }
  void i32(int32_t v) { u64(uint32_t(v)); }
  void dbl(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    u64(v);
  }
  void curve(const privcurve_t &c) {
    i32(c.n);
    for (int i = 0; i < c.n; i++) {
      i32(c.tag[i]);
      for (int k = c.tag[i] == TAG_CURVE ? 0 : 1; k < 3; k++) {
        dbl(c.c[i][k].x);
        dbl(c.c[i][k].y);
      }
      dbl(c.vertex[i].x);
      dbl(c.vertex[i].y);
      dbl(c.alpha[i]);
      dbl(c.alpha0[i]);
      dbl(c.beta[i]);
    }
  }
};

TEST(TraceExact, DigestOfEveryStageOverTheSampleShapes) {
  // One digest of the polygon, the smoothed and the joined curve of every
  // sample shape and of discs of several sizes: a change of any bit anywhere (an operation
  // regrouped, a tie or a bound moved) changes it.  The expected digests were worked out apart from
  // this code, like the values above.
  struct {
    double alphamax, opttolerance;
    uint64_t expected;
  } cases[] = {{1.0, 0.2, 0x5b68e3755ea39d8du}, {1.2, 0.5, 0xb27d2abc57074280u}};
  auto shapes = sample_shapes();
  for (double r : {5.5, 9.2, 17.3, 37.7}) shapes.push_back(disc_rows(r));
  for (const auto &c : cases) {
    digest d;
    for (const auto &rows : shapes) {
      test_path t(rows_outline(rows));
      ASSERT_EQ(fit(t.p, c.alphamax, 1, c.opttolerance), 0);
      const privpath_t *pp = t.pp();
      d.i32(pp->m);
      for (int i = 0; i < pp->m; i++) d.i32(pp->po[i]);
      d.curve(pp->curve);
      d.curve(pp->ocurve);
    }
    EXPECT_EQ(d.h, c.expected) << "alphamax " << c.alphamax << ", opttolerance " << c.opttolerance;
  }
}

#ifdef LUMARIC_TEST_HOOKS
// ---- allocation failure ----

int fail_after = -1;
int fail_hook() { return fail_after-- == 0; }

TEST(TraceFailure, EveryAllocationFailureStopsCleanly) {
  // Three paths; fail each allocation of the fitting stages in turn.
  int total = -1;
  for (int n = 0; total < 0; n++) {
    test_path a(rect_outline(5, 3)), b(rows_outline(disc_rows(6.0))), c(rect_outline(4, 4));
    a.p->next = b.p;
    b.p->next = c.p;
    fail_after = n;
    lumaric_alloc_fail_hook = fail_hook;
    int r = fit(a.p);
    lumaric_alloc_fail_hook = nullptr;
    a.p->next = b.p->next = nullptr;
    if (r == 0) {
      total = n;
      break;
    }
    EXPECT_EQ(r, 1);
    // Paths before the failing one are complete, the rest stay empty.
    bool empty_seen = false;
    for (path_t *p : {a.p, b.p, c.p}) {
      if (p->curve.n == 0)
        empty_seen = true;
      else
        EXPECT_FALSE(empty_seen) << n;
    }
    EXPECT_TRUE(empty_seen) << n;
    ASSERT_LT(n, 1000);
  }
  // Per path: sums; pivk, the corners' points and numbers, lon; six polygon
  // arrays and po; ctr, dir, q and the curve's block; the kept copy of po;
  // seven joining arrays, the joined curve's block, s and t.
  EXPECT_EQ(total, 3 * (1 + 4 + 7 + 4 + 1 + 10));
}
#endif

} // namespace
