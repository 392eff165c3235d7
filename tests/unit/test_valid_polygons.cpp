// Valid polygons: a valid polygon stays as it is; an invalid one (crossing
// or pinched rings, holes across the boundary, rings that rounding
// collapsed) becomes valid polygons on the printed grid, oriented, with the
// area that its boundary without its holes encloses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/valid_polygons.h"

namespace {

ring_t closed(std::vector<lumaric_dpoint_t> r) {
  r.push_back(r.front());
  return r;
}

double area(const ring_t &r) {
  double a = 0;
  for (size_t i = 1; i < r.size(); i++) a += r[i - 1].x * r[i].y - r[i].x * r[i - 1].y;
  return a / 2;
}

struct repair_case {
  const char *name;
  polygon_t in;
  bool valid;      // stays as it is
  size_t polygons; // after the repair
  double area;     // after the repair
};

const repair_case CASES[] = {
    {"square", {closed({{0, 0}, {4, 0}, {4, 4}, {0, 4}})}, true, 1, 16},
    {"hole_touching_boundary_once",
     {closed({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), closed({{0, 2}, {2, 3}, {2, 1}})},
     true,
     1,
     14},
    {"bow_tie", {closed({{0, 0}, {2, 2}, {2, 0}, {0, 2}})}, false, 2, 2},
    {"boundary_pinched_into_two_squares",
     {closed({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}})},
     false,
     2,
     2},
    {"boundary_pinched_around_a_pocket",
     {closed({{0, 0}, {4, 0}, {4, 4}, {2, 4}, {3, 2}, {1, 2}, {2, 4}, {0, 4}})},
     false,
     1,
     14},
    {"hole_across_the_boundary",
     {closed({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), closed({{3, 1}, {3, 3}, {5, 3}, {5, 1}})},
     false,
     1,
     14},
    {"crossing_off_the_grid", {closed({{0, 0}, {0.3, 0.1}, {0.3, 0}, {0, 0.1}})}, false, 2, 0.015},
    {"boundary_collapsed", {closed({{0, 0}, {1, 0}, {1, 0}})}, false, 0, 0},
    {"hole_collapsed",
     {closed({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), closed({{1, 1}, {1, 1}})},
     false,
     1,
     16},
};

class ValidPolygons : public ::testing::TestWithParam<repair_case> {};

TEST_P(ValidPolygons, RepairGivesValidOrientedPolygonsOnTheGrid) {
  if (!valid_polygons_available()) GTEST_SKIP() << "built without the geometry library";
  const repair_case &c = GetParam();
  polygon_repair repair(1);
  std::vector<polygon_t> out;
  polygon_repair::result r = repair.check(c.in, out);
  ASSERT_NE(r, polygon_repair::FAILED);
  EXPECT_EQ(r == polygon_repair::VALID, c.valid);
  if (c.valid) return;
  ASSERT_EQ(out.size(), c.polygons);
  double total = 0;
  for (const polygon_t &p : out) {
    std::vector<polygon_t> again;
    EXPECT_EQ(repair.check(p, again), polygon_repair::VALID);
    for (size_t i = 0; i < p.size(); i++) {
      EXPECT_EQ(area(p[i]) > 0, i == 0) << "ring " << i << " oriented wrongly";
      total += area(p[i]);
      for (lumaric_dpoint_t q : p[i]) {
        EXPECT_EQ(repair.round(q.x), q.x);
        EXPECT_EQ(repair.round(q.y), q.y);
      }
    }
  }
  // Snap-rounding moves a crossing to its grid point: a quantum's worth.
  EXPECT_NEAR(total, c.area, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidPolygons, ::testing::ValuesIn(CASES),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ValidPolygonsGrid, RoundIsWhatAReaderParsesFromThePrintedNumber) {
  EXPECT_EQ(polygon_repair(1).round(0.25), 0.2); // "%.1f" rounds to even here: 0.2
  EXPECT_EQ(polygon_repair(3).round(1.00049), 1.0);
  EXPECT_EQ(polygon_repair(-1).round(1.00049), 1.00049); // exponent form: no grid
  // Against printf and strtod, over magnitudes and decimals, with values
  // next to the ties between two printed numbers among them.
  uint64_t s = 12345;
  double scale = 1;
  for (int d = 0; d <= 15; d++, scale *= 10) {
    polygon_repair r(d);
    for (int i = 0; i < 2000; i++) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      double x = (double)(int64_t)(s >> 11) / (double)(1ull << (s % 53));
      if (i % 4 == 0) x = (std::floor(x) + 0.5) / scale;
      char text[400];
      std::snprintf(text, sizeof text, "%.*f", d, x);
      ASSERT_EQ(r.round(x), std::strtod(text, nullptr)) << text << " from " << x;
    }
  }
}

} // namespace
