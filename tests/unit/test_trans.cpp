// Purpose: tests of the placement transforms and the exact bounding boxes of
// curves (trans_*, path_limits, bezier_limits).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "backends/bbox.h"
#include "backends/trans.h"

namespace {

// A closed curve owned by the test; segment i has points c[i][0..2].
struct test_path {
  std::vector<int32_t> tags;
  std::vector<lumaric_dpoint_t> pts; // three per segment
  lumaric_path_t path{};

  void add(int tag, lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t c) {
    tags.push_back(tag);
    pts.insert(pts.end(), {a, b, c});
  }
  lumaric_path_t *get() {
    path.curve.n = (int32_t)tags.size();
    path.curve.tag = tags.data();
    path.curve.c = reinterpret_cast<lumaric_dpoint_t(*)[3]>(pts.data());
    path.next = nullptr;
    return &path;
  }
};

// A polygon of corners through the given points.
test_path polygon(const std::vector<lumaric_dpoint_t> &v) {
  test_path p;
  for (const auto &q : v) p.add(TAG_CORNER, {0, 0}, q, q);
  return p;
}

interval_t bezier(double x0, double x1, double x2, double x3, interval_t iv) {
  bezier_limits(x0, x1, x2, x3, &iv);
  return iv;
}

TEST(Trans, ScaleToSizeMapsPointsAndScales) {
  trans_t t;
  trans_from_rect(&t, 10, 20);
  trans_scale_to_size(&t, 20, 60);
  lumaric_dpoint_t p = trans({1, 1}, &t);
  EXPECT_DOUBLE_EQ(p.x, 2);
  EXPECT_DOUBLE_EQ(p.y, 3);
  EXPECT_DOUBLE_EQ(t.scalex, 2);
  EXPECT_DOUBLE_EQ(t.scaley, 3);
  EXPECT_DOUBLE_EQ(t.bb[0], 20);
  EXPECT_DOUBLE_EQ(t.bb[1], 60);
}

TEST(Trans, NegativeSizeMirrorsIntoPositiveQuadrant) {
  trans_t t;
  trans_from_rect(&t, 10, 20);
  trans_scale_to_size(&t, -30, -40);
  EXPECT_DOUBLE_EQ(t.bb[0], 30);
  EXPECT_DOUBLE_EQ(t.bb[1], 40);
  EXPECT_DOUBLE_EQ(t.orig[0], 30);
  EXPECT_DOUBLE_EQ(t.orig[1], 40);
  lumaric_dpoint_t far = trans({10, 20}, &t);
  EXPECT_DOUBLE_EQ(far.x, 0);
  EXPECT_DOUBLE_EQ(far.y, 0);
}

TEST(Trans, RescaleMultipliesAllTenNumbers) {
  trans_t t;
  trans_from_rect(&t, 10, 20);
  trans_rotate(&t, 30);
  trans_t before = t;
  trans_rescale(&t, 2.5);
  const double *a = &before.bb[0], *b = &t.bb[0];
  for (int i = 0; i < 10; i++) EXPECT_DOUBLE_EQ(b[i], a[i] * 2.5) << i;
}

TEST(Trans, Rotate90SwapsBox) {
  trans_t t;
  trans_from_rect(&t, 100, 50);
  trans_rotate(&t, 90);
  EXPECT_NEAR(t.bb[0], 50, 1e-9);
  EXPECT_NEAR(t.bb[1], 100, 1e-9);
  EXPECT_NEAR(t.orig[0], 50, 1e-9);
  EXPECT_NEAR(t.orig[1], 0, 1e-9);
  EXPECT_EQ(t.scalex, 1);
  EXPECT_EQ(t.scaley, 1);
}

TEST(Trans, Rotate180TurnsAxes) {
  trans_t t;
  trans_from_rect(&t, 100, 50);
  trans_rotate(&t, 180);
  EXPECT_NEAR(t.orig[0], 100, 1e-9);
  EXPECT_NEAR(t.orig[1], 50, 1e-9);
  EXPECT_NEAR(t.x[0], -1, 1e-12);
  EXPECT_NEAR(t.x[1], 0, 1e-12);
  EXPECT_NEAR(t.y[0], 0, 1e-12);
  EXPECT_NEAR(t.y[1], -1, 1e-12);
}

// After any rotation the placed rectangle lies in the box and touches 0 and
// bb on both axes.
class RotateAngle : public testing::TestWithParam<double> {};

TEST_P(RotateAngle, PlacedCornersFillTheBox) {
  trans_t t;
  trans_from_rect(&t, 100, 50);
  trans_scale_to_size(&t, 200, 75);
  trans_rotate(&t, GetParam());
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (lumaric_dpoint_t c : {lumaric_dpoint_t{0, 0}, {100, 0}, {0, 50}, {100, 50}}) {
    lumaric_dpoint_t p = trans(c, &t);
    lo[0] = std::fmin(lo[0], p.x), hi[0] = std::fmax(hi[0], p.x);
    lo[1] = std::fmin(lo[1], p.y), hi[1] = std::fmax(hi[1], p.y);
  }
  for (int i = 0; i < 2; i++) {
    EXPECT_NEAR(lo[i], 0, 1e-9) << i;
    EXPECT_NEAR(hi[i], t.bb[i], 1e-9) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, RotateAngle,
                         testing::Values(30.0, 90.0, -45.0, 135.0, 180.0, -170.0, -90.0));

TEST(Trans, TightenEmptyListKeepsPlacement) {
  trans_t t;
  trans_from_rect(&t, 10, 20);
  trans_t before = t;
  trans_tighten(&t, nullptr);
  EXPECT_EQ(0, memcmp(&t, &before, sizeof t));
}

TEST(Trans, TightenHugsCorners) {
  test_path p = polygon({{2, 3}, {7, 3}, {7, 9}, {2, 9}});
  trans_t t;
  trans_from_rect(&t, 10, 20);
  trans_scale_to_size(&t, 20, 20);
  trans_tighten(&t, p.get());
  EXPECT_DOUBLE_EQ(t.bb[0], 10);
  EXPECT_DOUBLE_EQ(t.bb[1], 6);
  EXPECT_DOUBLE_EQ(t.orig[0], -4);
  EXPECT_DOUBLE_EQ(t.orig[1], -3);
  lumaric_dpoint_t lo = trans({2, 3}, &t);
  EXPECT_DOUBLE_EQ(lo.x, 0);
  EXPECT_DOUBLE_EQ(lo.y, 0);
}

TEST(Trans, TightenFlatExtentGetsWidthOneCentred) {
  test_path p = polygon({{5, 1}, {5, 4}});
  trans_t t;
  trans_from_rect(&t, 10, 10);
  trans_tighten(&t, p.get());
  EXPECT_DOUBLE_EQ(t.bb[0], 1);
  EXPECT_DOUBLE_EQ(t.orig[0], -4.5);
  EXPECT_DOUBLE_EQ(t.bb[1], 3);
}

TEST(Bbox, BezierBulgesBeyondEndPoints) {
  interval_t iv = bezier(0, 3, -3, 0, {0, 0});
  double e = std::sqrt(3.0) / 2; // value at t = (3 -+ sqrt 3) / 6
  EXPECT_NEAR(iv.min, -e, 1e-12);
  EXPECT_NEAR(iv.max, e, 1e-12);
}

// The value at an extremum is u^3 x0 + 3 (u^2) t x1 + 3 u (t^2) x2 + t^3 x3
// with the powers formed first; grouping 3 u u instead moves the last bit.
TEST(Bbox, BezierExtremumValueKeepsPowersWhole) {
  interval_t iv = bezier(0, -5, -5, -2.5, {0, 0});
  EXPECT_EQ(iv.min, -4.142135623730951);
  EXPECT_EQ(iv.max, 0);
  iv = bezier(0, -5, -5, 4.5, {0, 0});
  EXPECT_EQ(iv.min, -3.3206081839153354);
  EXPECT_EQ(iv.max, 4.5);
}

TEST(Bbox, BezierInsideHullChangesOnlyByEndPoint) {
  interval_t iv = bezier(0, 1, 2, 5, {0, 4});
  EXPECT_EQ(iv.min, 0);
  EXPECT_EQ(iv.max, 5);
}

// A zero cubic coefficient leaves one extremum, at t = -c/b; a box that
// missed it would cut the hump of the curve.
TEST(Bbox, BezierWithZeroCubicCoefficientKeepsHump) {
  interval_t iv = bezier(0, 1, 1, 0, {0, 0});
  EXPECT_DOUBLE_EQ(iv.min, 0);
  EXPECT_DOUBLE_EQ(iv.max, 0.75);
  iv = bezier(0, -2, -2, 0, {0, 0});
  EXPECT_DOUBLE_EQ(iv.min, -1.5);
  EXPECT_DOUBLE_EQ(iv.max, 0);
}

TEST(Bbox, PathLimitsCoverAllPathsAlongDirection) {
  test_path a = polygon({{0, 0}, {4, 0}, {4, 2}});
  test_path b;
  // from (10, 0) a curve bulging up to y = 3 and down to (12, 0), a corner
  // at (11, -1) back to (10, 0), then a segment of unknown tag (ignored)
  b.add(TAG_CURVE, {10, 4}, {12, 4}, {12, 0});
  b.add(TAG_CORNER, {0, 0}, {11, -1}, {10, 0});
  b.add(99, {50, 50}, {50, 50}, {10, 0});
  a.get()->next = b.get();

  interval_t iv;
  path_limits(&a.path, {1, 0}, &iv);
  EXPECT_DOUBLE_EQ(iv.min, 0);
  EXPECT_DOUBLE_EQ(iv.max, 12);
  path_limits(&a.path, {0, 1}, &iv);
  EXPECT_DOUBLE_EQ(iv.min, -1);
  EXPECT_DOUBLE_EQ(iv.max, 3);
  path_limits(&a.path, {0, -2}, &iv);
  EXPECT_DOUBLE_EQ(iv.min, -6);
  EXPECT_DOUBLE_EQ(iv.max, 2);
}

TEST(Bbox, PathLimitsOfEmptyListIsZero) {
  interval_t iv = {5, 7};
  path_limits(nullptr, {1, 0}, &iv);
  EXPECT_EQ(iv.min, 0);
  EXPECT_EQ(iv.max, 0);
}

} // namespace
