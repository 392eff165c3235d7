// Tests of the preprocessor's pipeline: inversion, blur and highpass,
// thresholding, linear and cubic scaling, empty and impossible sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "greyfold/greyfold.h"
#include "greyfold/pipeline.h"
#include "test_support.h"

using namespace greyfold;

namespace {

// The options the pipeline runs under.
info_t info;

using testsupport::bm_ptr;

struct gm_deleter {
  void operator()(greymap_t *gm) const { gm_free(gm); }
};
using gm_ptr = std::unique_ptr<greymap_t, gm_deleter>;

// A greymap filled with v.
gm_ptr uniform(int w, int h, int v) {
  gm_ptr gm(gm_new(w, h));
  EXPECT_NE(gm, nullptr);
  if (gm) gm_clear(gm.get(), v);
  return gm;
}

// A greymap holding one row of samples (or one column).
gm_ptr line(const std::vector<int> &v, bool column = false) {
  int n = (int)v.size();
  gm_ptr gm(gm_new(column ? 1 : n, column ? n : 1));
  EXPECT_NE(gm, nullptr);
  for (int i = 0; i < n && gm; i++) gm_uput(gm.get(), column ? 0 : i, column ? i : 0, v[i]);
  return gm;
}

std::vector<int> row_of(const greymap_t *gm, int y) {
  std::vector<int> r;
  for (int x = 0; x < gm->w; x++) r.push_back(gm_uget(gm, x, y));
  return r;
}
std::vector<int> column_of(const greymap_t *gm, int x) {
  std::vector<int> r;
  for (int y = 0; y < gm->h; y++) r.push_back(gm_uget(gm, x, y));
  return r;
}

class Pipeline : public testing::Test {
protected:
  void SetUp() override { info = info_t{}; }
};

TEST_F(Pipeline, Inversion) {
  gm_ptr gm = line({0, 255, 300, 100});
  invert_greymap(gm.get());
  EXPECT_EQ(row_of(gm.get(), 0), (std::vector<int>{255, 0, -45, 155}));
}

// Every pass truncates, so a uniform area loses a little: 200 becomes
// 196..198 under radius 4, and its highpass 130..132 rather than 128.
TEST_F(Pipeline, UniformAreaBlurAndHighpass) {
  gm_ptr blur = uniform(40, 30, 200);
  lowpass(blur.get(), 4);
  gm_ptr high = uniform(40, 30, 200);
  ASSERT_EQ(apply_highpass(high.get(), 4), 0);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      EXPECT_GE(gm_uget(blur.get(), x, y), 196);
      EXPECT_LE(gm_uget(blur.get(), x, y), 198);
      EXPECT_GE(gm_uget(high.get(), x, y), 130);
      EXPECT_LE(gm_uget(high.get(), x, y), 132);
    }
}

// The blur spreads a point symmetrically, keeps most of its intensity (the
// tails fold back into the image), and spreads it wider for a larger radius.
TEST_F(Pipeline, BlurSpreadsAPoint) {
  auto spread = [](double radius, int *centre, int *at4, long *sum) {
    gm_ptr gm = uniform(41, 41, 0);
    gm_uput(gm.get(), 20, 20, 20000);
    lowpass(gm.get(), radius);
    *centre = gm_uget(gm.get(), 20, 20);
    *at4 = gm_uget(gm.get(), 24, 20);
    EXPECT_NEAR(gm_uget(gm.get(), 16, 20), *at4, 2);
    EXPECT_NEAR(gm_uget(gm.get(), 20, 24), *at4, 2);
    *sum = 0;
    for (int y = 0; y < 41; y++)
      for (int x = 0; x < 41; x++) *sum += gm_uget(gm.get(), x, y);
  };
  int c2, a2, c6, a6;
  long s2, s6;
  spread(2, &c2, &a2, &s2);
  spread(6, &c6, &a6, &s6);
  EXPECT_GT(c2, c6);
  EXPECT_LT(a2 / (double)c2, a6 / (double)c6);
  EXPECT_NEAR(s2, 20000, 2000);
  EXPECT_NEAR(s6, 20000, 2000);
}

// A radius of 0 means no filtering of that kind (not a division by zero).
TEST_F(Pipeline, ZeroRadiusFiltersNothing) {
  info.highpass = 1;
  info.lambda = 0;
  info.lowpass = 1;
  info.lambda1 = 0;
  info.scale = 1;
  info.bilevel = 0;
  greymap_t *in = line({10, 200, 30, 90}).release();
  result_t r = pipeline(info, in);
  ASSERT_EQ(r.gm, in); // scale 1 without thresholding: the input itself
  EXPECT_EQ(r.bm, nullptr);
  EXPECT_EQ(row_of(r.gm, 0), (std::vector<int>{10, 200, 30, 90}));
  gm_free(r.gm);
}

// Radii so small that the coefficients lose their value (c * c beyond the
// double range) blur nothing, as the smallest radii whose coefficients still
// compute (B = 0) do: the highpass is then mid-grey everywhere.
TEST_F(Pipeline, TinyRadiusBlursNothing) {
  for (double radius : {1e-10, 1e-100, 1e-200, 5e-324}) {
    gm_ptr blur = line({10, 200, 30, 90, -40});
    lowpass(blur.get(), radius);
    EXPECT_EQ(row_of(blur.get(), 0), (std::vector<int>{10, 200, 30, 90, -40})) << radius;
    gm_ptr high = line({10, 200, 30, 90, -40});
    ASSERT_EQ(apply_highpass(high.get(), radius), 0);
    EXPECT_EQ(row_of(high.get(), 0), (std::vector<int>(5, 128))) << radius;
  }
}

// Black exactly below c1; a sample equal to c1 is white.
TEST_F(Pipeline, ThresholdAtTheLimit) {
  gm_ptr gm = line({114, 115, 254, 255, -1, 0});
  struct {
    double level;
    std::vector<int> black;
  } cases[] = {
      {0.45, {1, 0, 0, 0, 1, 1}}, // c1 = 114.75
      {1.0, {1, 1, 1, 0, 1, 1}},  // c1 = 255
      {0.0, {0, 0, 0, 0, 1, 0}},  // c1 = 0: only negative samples
  };
  for (const auto &k : cases) {
    bm_ptr bm(threshold_greymap(gm.get(), k.level * 255));
    ASSERT_NE(bm, nullptr);
    for (int x = 0; x < 6; x++)
      EXPECT_EQ(bm_get_pixel(bm.get(), x, 0), k.black[x]) << k.level << " " << x;
  }
  // the pipeline at scale 1 thresholds directly
  info.highpass = 0;
  info.scale = 1;
  result_t r = pipeline(info, line({114, 115}).release());
  ASSERT_NE(r.bm, nullptr);
  EXPECT_EQ(bm_get_pixel(r.bm, 0, 0), 1);
  EXPECT_EQ(bm_get_pixel(r.bm, 1, 0), 0);
  bm_free(r.bm);
}

TEST_F(Pipeline, LinearScaling) {
  gm_ptr gm = line({0, 100});
  result_t r = scale_linear(gm.get(), 2, 0, 0);
  ASSERT_NE(r.gm, nullptr);
  ASSERT_EQ(r.gm->w, 4);
  ASSERT_EQ(r.gm->h, 2);
  EXPECT_EQ(row_of(r.gm, 0), (std::vector<int>{0, 50, 100, 100}));
  EXPECT_EQ(row_of(r.gm, 1), row_of(r.gm, 0));
  gm_free(r.gm);
}

// Input positions keep their values; between them the Catmull-Rom values,
// overshooting next to the step.  The column case is the same transposed.
TEST_F(Pipeline, CubicScaling) {
  const std::vector<int> want = {0, -6, 0, 50, 100, 106, 100, 100};
  gm_ptr row = line({0, 0, 100, 100});
  result_t r = scale_cubic(row.get(), 2, 0, 0);
  ASSERT_NE(r.gm, nullptr);
  ASSERT_EQ(r.gm->w, 8);
  ASSERT_EQ(r.gm->h, 2);
  EXPECT_EQ(row_of(r.gm, 0), want);
  EXPECT_EQ(row_of(r.gm, 1), want);
  gm_free(r.gm);

  gm_ptr col = line({0, 0, 100, 100}, true);
  r = scale_cubic(col.get(), 2, 0, 0);
  ASSERT_NE(r.gm, nullptr);
  ASSERT_EQ(r.gm->w, 2);
  ASSERT_EQ(r.gm->h, 8);
  EXPECT_EQ(column_of(r.gm, 0), want);
  EXPECT_EQ(column_of(r.gm, 1), want);
  gm_free(r.gm);
}

// Bilevel scaling (with its shortcuts for uniform blocks) is the greymap
// scaling thresholded: with an integer c1, truncation does not move a value
// across it.
TEST_F(Pipeline, BilevelScalingMatchesThresholdedGreymap) {
  std::mt19937 rng(7);
  gm_ptr gm(gm_new(23, 17));
  for (int y = 0; y < 17; y++)
    for (int x = 0; x < 23; x++)
      gm_uput(gm.get(), x, y, (x * 13 + y * 7) % 3 ? rng() % 256 : (x > 11) * 255);
  for (int s : {2, 3, 5})
    for (int linear : {0, 1}) {
      result_t g = linear ? scale_linear(gm.get(), s, 0, 0) : scale_cubic(gm.get(), s, 0, 0);
      result_t b = linear ? scale_linear(gm.get(), s, 1, 100) : scale_cubic(gm.get(), s, 1, 100);
      ASSERT_NE(g.gm, nullptr);
      ASSERT_NE(b.bm, nullptr);
      ASSERT_EQ(b.bm->w, 23 * s);
      ASSERT_EQ(b.bm->h, 17 * s);
      int mismatches = 0;
      for (int y = 0; y < 17 * s; y++)
        for (int x = 0; x < 23 * s; x++)
          mismatches += bm_get_pixel(b.bm, x, y) != (gm_uget(g.gm, x, y) < 100);
      EXPECT_EQ(mismatches, 0) << "s " << s << " linear " << linear;
      gm_free(g.gm);
      bm_free(b.bm);
    }
}

// An empty greymap scales to an empty output of the scaled size, reading no
// sample (the sanitizers watch the cubic window).
TEST_F(Pipeline, EmptyGreymapScales) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{4, 0}}) {
    gm_ptr gm(gm_new(w, h));
    ASSERT_NE(gm, nullptr);
    for (int bilevel : {0, 1}) {
      for (int linear : {0, 1}) {
        result_t r = linear ? scale_linear(gm.get(), 3, bilevel, 114.75)
                            : scale_cubic(gm.get(), 3, bilevel, 114.75);
        int rw = bilevel ? (r.bm ? r.bm->w : -1) : (r.gm ? r.gm->w : -1);
        int rh = bilevel ? (r.bm ? r.bm->h : -1) : (r.gm ? r.gm->h : -1);
        EXPECT_EQ(rw, 3 * w);
        EXPECT_EQ(rh, 3 * h);
        bm_free(r.bm);
        gm_free(r.gm);
      }
    }
    bm_ptr bm(threshold_greymap(gm.get(), 114.75));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->w, w);
  }
  // The whole pipeline with its default filters on a width-0 image.
  result_t r = pipeline(info, gm_new(0, 7));
  ASSERT_NE(r.bm, nullptr);
  EXPECT_EQ(r.bm->w, 0);
  EXPECT_EQ(r.bm->h, 14);
  bm_free(r.bm);
}

// Scale factors whose output cannot exist fail with ENOMEM before anything
// is allocated (which would take long for these sizes).
TEST_F(Pipeline, ImpossibleScaleFails) {
  gm_ptr gm = uniform(10, 10, 50);
  struct {
    int s, bilevel;
  } cases[] = {{INT_MAX, 1}, {INT_MAX, 0}, {300000000, 1}, {50000, 0}, {150000, 1}};
  for (const auto &k : cases)
    for (int linear : {0, 1}) {
      errno = 0;
      result_t r = linear ? scale_linear(gm.get(), k.s, k.bilevel, 114.75)
                          : scale_cubic(gm.get(), k.s, k.bilevel, 114.75);
      EXPECT_EQ(r.bm, nullptr);
      EXPECT_EQ(r.gm, nullptr);
      EXPECT_EQ(errno, ENOMEM) << k.s;
    }
  // the pipeline releases its input and reports the same
  info.scale = INT_MAX;
  errno = 0;
  result_t r = pipeline(info, uniform(3, 3, 50).release());
  EXPECT_EQ(r.bm, nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

} // namespace
