// GeoJSON writer: exact document text, features over the path tree, rings
// of flattened curves, and the number format chosen per page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backends/backend_geojson.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using testsupport::sink_output;

// Shared by all tests here and read when page() runs, so a test has to change it before that call.
writer_settings_t set;
using testsupport::corner_square;
using testsupport::hand_path;
using testsupport::segment;

std::string page(lumaric_path_t *plist, imginfo_t g) {
  return testsupport::write_page(page_geojson, set, plist, g);
}

imginfo_t geometry() { return testsupport::identity_geometry<imginfo_t>(10, 10); }

const std::string HEAD = "{\n\"type\": \"FeatureCollection\",\n\"features\": [\n";
const std::string TAIL = "\n]\n}\n";

// Each string holds a ring's positions without the ring's own brackets, which are added here. The
// separator goes before every ring but the first, and no line break follows the last one.
std::string feature(const std::vector<std::string> &rings) {
  std::string s = "{ \"type\": \"Feature\",\n  \"properties\": { },\n  \"geometry\": {\n"
                  "    \"type\": \"Polygon\",\n    \"coordinates\": [\n";
  for (size_t i = 0; i < rings.size(); i++) s += (i ? ",\n      [" : "      [") + rings[i] + " ]";
  return s + "    ]\n  }\n}";
}

class GeojsonTest : public ::testing::Test {
protected:
  // Runs before each test, so a unit changed by one test does not reach the next.
  void SetUp() override { set.unit = 10; }
};

TEST_F(GeojsonTest, EmptyListGivesAnEmptyCollection) {
  // Spelled out instead of HEAD + TAIL, so that this test also pins those two constants.
  EXPECT_EQ(page(nullptr, geometry()), "{\n\"type\": \"FeatureCollection\",\n\"features\": [\n"
                                       "\n]\n}\n");
}

TEST_F(GeojsonTest, SquareOfFourCornersGivesNinePositions) {
  // As traced: each corner segment goes to a vertex and on to the middle of
  // the next side.
  hand_path sq('+', {{TAG_CORNER, {0, 0}, {3, 1}, {3, 2}},
                     {TAG_CORNER, {0, 0}, {3, 3}, {2, 3}},
                     {TAG_CORNER, {0, 0}, {1, 3}, {1, 2}},
                     {TAG_CORNER, {0, 0}, {1, 1}, {2, 1}}});
  // The ring opens at the end point of the last segment, (2,1); four corners then add two
  // positions each, 1 + 4 * 2 = 9, and the last repeats the first.
  EXPECT_EQ(page(sq.p, geometry()),
            HEAD +
                feature({"[2.0, 1.0], [3.0, 1.0], [3.0, 2.0], [3.0, 3.0], [2.0, 3.0], "
                         "[1.0, 3.0], [1.0, 2.0], [1.0, 1.0], [2.0, 1.0]"}) +
                TAIL);
}

TEST_F(GeojsonTest, HolesAreRingsOfTheirShapeAndIslandsAreFeatures) {
  // outer with a hole, an island in the hole, then a second shape; placed
  // with margins and two output units per pixel.
  hand_path outer('+', corner_square(0, 0, 10));
  hand_path hole('-', corner_square(2, 2, 6, true));
  hand_path island('+', corner_square(4, 4, 2));
  hand_path other('+', corner_square(20, 0, 1));
  // The tree decides the output: the hole becomes the second ring of its parent's feature, while
  // the island, a child of the hole, gets a feature of its own ahead of the sibling.
  outer.p->childlist = hole.p;
  hole.p->childlist = island.p;
  outer.p->sibling = other.p;
  imginfo_t g = geometry();
  // A position is margin plus origin plus twice the pixel coordinate: the hole's corner (2,2)
  // lands at x = 0.5 + 1 + 4 = 5.5 and y = 1 + 0 + 4 = 5.
  g.lmar = 0.5;
  g.bmar = 1;
  g.trans.orig[0] = 1;
  g.trans.x[0] = g.trans.y[1] = 2;
  g.trans.scalex = g.trans.scaley = 2;
  EXPECT_EQ(
      page(outer.p, g),
      HEAD +
          feature({"[1.5, 1.0], [21.5, 1.0], [21.5, 21.0], [1.5, 21.0], [1.5, 1.0]",
                   "[5.5, 5.0], [5.5, 17.0], [17.5, 17.0], [17.5, 5.0], [5.5, 5.0]"}) +
          ",\n" + feature({"[9.5, 9.0], [13.5, 9.0], [13.5, 13.0], [9.5, 13.0], [9.5, 9.0]"}) +
          ",\n" + feature({"[41.5, 1.0], [43.5, 1.0], [43.5, 3.0], [41.5, 3.0], [41.5, 1.0]"}) +
          TAIL);
}

TEST_F(GeojsonTest, BezierIsFlattenedIntoEightPiecesEndingOnItsEndPoint) {
  set.unit = 100000; // five decimals show every flattened point exactly
  hand_path p('+', {{TAG_CURVE, {0, 8}, {8, 8}, {8, 0}}, {TAG_CORNER, {0, 0}, {4, -4}, {0, 0}}});
  // The cubic through (0,0), (0,8), (8,8), (8,0) at t = k/8 is
  // x = k^2 (12 - k) / 32, y = 3 k (8 - k) / 8.
  std::string ring = "[0.00000, 0.00000]";
  char buf[64];
  for (int k = 1; k <= 8; k++) {
    // The constants 12.0 and 3.0 keep the divisions in floating point; k = 1 gives 11/32 = 0.34375
    // and 21/8 = 2.62500.
    std::snprintf(buf, sizeof buf, ", [%.5f, %.5f]", k * k * (12.0 - k) / 32,
                  3.0 * k * (8 - k) / 8);
    ring += buf;
  }
  ring += ", [4.00000, -4.00000], [0.00000, 0.00000]";
  EXPECT_EQ(page(p.p, geometry()), HEAD + feature({ring}) + TAIL);
}

struct format_case {
  const char *name;
  double unit, scalex, scaley;
  std::string number; // 1.23456 as printed
};

class GeojsonFormatTest : public GeojsonTest, public ::testing::WithParamInterface<format_case> {};

TEST_P(GeojsonFormatTest, DecimalsForTheQuantumOfOneUnit) {
  set.unit = GetParam().unit;
  hand_path p('+', corner_square(1.23456, 1.23456, 1));
  imginfo_t g = geometry();
  // Only the scale fields change, not the axes in trans.x and trans.y, so the position stays
  // 1.23456 and just its number of decimals varies.
  g.trans.scalex = GetParam().scalex;
  g.trans.scaley = GetParam().scaley;
  std::string out = page(p.p, g);
  // The brackets and the comma enclose both numbers, so an extra digit on either makes the search
  // fail.
  std::string first = "      [[" + GetParam().number + ", " + GetParam().number + "], ";
  EXPECT_NE(out.find(first), std::string::npos) << out;
}

std::string twenty_decimals() {
  char buf[64];
  // Printed instead of typed, because 1.23456 has no exact binary form and twenty decimals show
  // the digits of the nearest double.
  std::snprintf(buf, sizeof buf, "%.20f", 1.23456);
  return buf;
}

// The decimals follow the smaller absolute scale divided by the unit: 0.01 / 10 = 0.001 needs
// three. A zero unit or zero scale gives none, and a quantum finer than twenty decimals switches
// to exponent form.
INSTANTIATE_TEST_SUITE_P(
    Formats, GeojsonFormatTest,
    ::testing::Values(format_case{"unit10", 10, 1, 1, "1.2"}, format_case{"unit1", 1, 1, 1, "1"},
                      format_case{"unit100", 100, 1, 1, "1.23"},
                      format_case{"unit1000", 1000, 1, 1, "1.235"},
                      format_case{"scale001", 10, 0.01, 0.01, "1.235"},
                      format_case{"smallerScaleCounts", 10, 1, 0.01, "1.235"},
                      format_case{"mirroredScale", 10, -0.01, 1, "1.235"},
                      format_case{"coarseUnit", 0.5, 1, 1, "1"}, format_case{"unit0", 0, 1, 1, "1"},
                      format_case{"zeroScale", 10, 0, 1, "1"},
                      format_case{"twentyDecimals", 1e20, 1, 1, twenty_decimals()},
                      format_case{"beyondTwenty", 1e25, 1, 1, "1.234560e+00"}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
