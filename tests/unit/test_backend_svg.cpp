// SVG and gimppath writer: exact document text, token and line rules,
// grouping and opaque modes, on hand-made path trees.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend_svg.h"
#include "engine/curve.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using testsupport::corner_square;
using testsupport::hand_path;

// Paths of the tests, with lattice points for the pixel-outline drawing.
struct test_path : hand_path {
  std::vector<point_t> pt;
  test_path(int sign, const std::vector<testsupport::segment> &segs) : hand_path(sign, segs) {}
  ~test_path() { p->priv->pt = nullptr; } // owned by the vector
};

std::vector<testsupport::segment> square(double x, double y, double s) {
  return corner_square(x, y, s);
}
std::vector<testsupport::segment> hole_square(double x, double y, double s) {
  return corner_square(x, y, s, true);
}

imginfo_t geometry(double w, double h) { return testsupport::identity_geometry<imginfo_t>(w, h); }

writer_settings_t set;

void set_defaults() {
  set.unit = 10;
  set.color = 0x000000;
  set.fillcolor = 0xffffff;
  set.opaque = 0;
  set.grouping = 1;
  set.debug = 0;
  set.angle = 0;
}

std::string render(testsupport::page_fn page, lumaric_path_t *plist, imginfo_t g) {
  int r;
  std::string doc = testsupport::write_page(page, set, plist, g, &r);
  EXPECT_EQ(r, 0);
  return doc;
}

// The text between the group's opening tag and its closing "</g>".
std::string body(const std::string &doc) {
  const std::string open = "stroke=\"none\">\n";
  size_t a = doc.find(open);
  size_t b = doc.rfind("</g>\n</svg>");
  if (a == std::string::npos || b == std::string::npos || a > b) return "";
  return doc.substr(a + open.size(), b - a - open.size());
}

class SvgTest : public ::testing::Test {
protected:
  void SetUp() override { set_defaults(); }
};

TEST_F(SvgTest, WholeDocumentOfOneSquare) {
  test_path sq('+', square(0, 0, 1));
  std::string doc = render(page_svg, sq.p, geometry(2, 2));
  EXPECT_EQ(doc, "<?xml version=\"1.0\" standalone=\"no\"?>\n"
                 "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
                 " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n"
                 "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n"
                 " width=\"2.000000pt\" height=\"2.000000pt\" viewBox=\"0 0 2.000000 2.000000\"\n"
                 " preserveAspectRatio=\"xMidYMid meet\">\n"
                 "<metadata>\n"
                 "Created by " LUMARIC_CREATOR "\n"
                 "</metadata>\n"
                 "<g transform=\"translate(0.000000,2.000000) scale(0.100000,-0.100000)\"\n"
                 "fill=\"#000000\" stroke=\"none\">\n"
                 "<path d=\"M0 0 l10 0 0 10 -10 0 0 -10z\"/>\n"
                 "</g>\n"
                 "</svg>\n");
}

TEST_F(SvgTest, CurvesShipTheCommandOnceAndDifferencesOfRoundedPoints) {
  // Two curve segments, then a corner: "c" once, bare groups, then "l".
  test_path p('+', {{TAG_CURVE, {0.04, 0.06}, {1.0, 0.5}, {1.26, 1.0}},
                    {TAG_CURVE, {1.5, 1.5}, {0.5, 2.0}, {0.0, 2.0}},
                    {TAG_CORNER, {0, 0}, {0.0, 1.0}, {0.0, 0.0}}});
  std::string b = body(render(page_svg, p.p, geometry(3, 3)));
  // start (0,0); c0 (0.04,0.06) -> (0,1); c1 -> (10,5); c2 (1.26,1) -> (13,10)
  EXPECT_EQ(b, "<path d=\"M0 0 c0 1 10 5 13 10 2 5 -8 10 -13 10 l0 -10 0 -10z\"/>\n");
}

TEST_F(SvgTest, HoleStartsWithRelativeMoveFromPreviousStart) {
  test_path outer('+', square(0, 0, 4));
  test_path hole('-', hole_square(1, 1, 2));
  outer.p->childlist = hole.p;
  outer.p->next = hole.p;
  std::string b = body(render(page_svg, outer.p, geometry(4, 4)));
  EXPECT_EQ(b, "<path d=\"M0 0 l40 0 0 40 -40 0 0 -40z m10 10 l0 20 20 0 0 -20 -20 0z\"/>\n");
}

TEST_F(SvgTest, TokensWrapBeforeColumn75) {
  // Many corners: every line stays within 75 columns, and only whole tokens
  // move to the next line.
  std::vector<testsupport::segment> segs;
  for (int i = 0; i < 40; i++)
    segs.push_back({TAG_CORNER, {0, 0}, {i * 1.0 + 0.5, (i % 2) * 3.0}, {i + 1.0, 0.0}});
  segs.back().c2 = {0, 0};
  test_path p('+', segs);
  std::string b = body(render(page_svg, p.p, geometry(50, 5)));
  size_t start = 0;
  int lines = 0;
  while (start < b.size()) {
    size_t nl = b.find('\n', start);
    std::string line = b.substr(start, nl - start);
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_NE(line.front(), ' ');
    EXPECT_NE(line.back(), ' ');
    start = nl + 1;
    lines++;
  }
  EXPECT_GT(lines, 3);
  // A line breaks only where the next token would not fit.
  size_t nl = b.find('\n');
  size_t next_end = b.find_first_of(" \n", nl + 1);
  EXPECT_GT(nl + (next_end - nl - 1) + 1, 74u);
  EXPECT_NE(b.find("0z\"/>"), std::string::npos); // "z" follows directly
}

TEST_F(SvgTest, TransformOmitsTranslateAndRotateOnlyWhenZero) {
  test_path sq('+', square(0, 0, 1));
  imginfo_t g = geometry(2, 2);
  g.trans.orig[1] = 2; // origy = 2 - 2 - 0 = 0; origx = 0
  std::string doc = render(page_svg, sq.p, g);
  EXPECT_NE(doc.find("<g transform=\"scale(0.100000,-0.100000)\"\n"), std::string::npos);

  set.angle = 90;
  g = geometry(2, 2);
  g.lmar = 1;
  doc = render(page_svg, sq.p, g);
  EXPECT_NE(doc.find("<g transform=\"translate(1.000000,2.000000) rotate(-90.00) "
                     "scale(0.100000,-0.100000)\"\n"),
            std::string::npos);
  EXPECT_NE(doc.find(" width=\"3.000000pt\""), std::string::npos);
}

TEST_F(SvgTest, GimppathWithoutPathsHasOneEmptyElement) {
  set.opaque = 1;
  set.grouping = 2;
  std::string doc = render(page_gimp, nullptr, geometry(5, 5));
  EXPECT_NE(doc.find("stroke=\"none\">\n<path d=\"\"/>\n</g>\n</svg>\n"), std::string::npos);
  // the writer's own settings are left as they were
  EXPECT_EQ(set.opaque, 1);
  EXPECT_EQ(set.grouping, 2);
}

TEST_F(SvgTest, OpaqueShapeWithHoleWritesTwoElements) {
  set.opaque = 1;
  test_path outer('+', square(0, 0, 4));
  test_path hole('-', hole_square(1, 1, 2));
  outer.p->childlist = hole.p;
  std::string b = body(render(page_svg, outer.p, geometry(4, 4)));
  EXPECT_EQ(b, "<path fill=\"#000000\" stroke=\"none\" d=\"M0 0 l40 0 0 40 -40 0 0 -40z\"/>\n"
               "<path fill=\"#ffffff\" stroke=\"none\" d=\"M10 10 l0 20 20 0 0 -20 -20 0z\"/>\n");
}

// Shape with a hole with an island, beside a second shape.
struct nested {
  test_path shape{'+', square(0, 0, 9)};
  test_path hole{'-', hole_square(1, 1, 7)};
  test_path island{'+', square(3, 3, 3)};
  test_path other{'+', square(10, 0, 1)};
  nested() {
    shape.p->childlist = hole.p;
    hole.p->childlist = island.p;
    shape.p->sibling = other.p;
  }
};

TEST_F(SvgTest, GroupingModes) {
  nested t;
  const std::string S = "M0 0 l90 0 0 90 -90 0 0 -90z";
  const std::string H = "m10 10 l0 70 70 0 0 -70 -70 0z";
  const std::string I = "M30 30 l30 0 0 30 -30 0 0 -30z";
  const std::string O = "M100 0 l10 0 0 10 -10 0 0 -10z";
  struct {
    int grouping;
    std::string expected;
  } cases[] = {
      {1, "<path d=\"" + S + " " + H + "\"/>\n<path d=\"" + I + "\"/>\n<path d=\"" + O + "\"/>\n"},
      {2, "<g>\n<path d=\"" + S + " " + H + "\"/>\n<g>\n<path d=\"" + I +
              "\"/>\n</g>\n</g>\n<g>\n<path d=\"" + O + "\"/>\n</g>\n"},
  };
  for (const auto &c : cases) {
    set.grouping = c.grouping;
    EXPECT_EQ(body(render(page_svg, t.shape.p, geometry(11, 9))), c.expected) << c.grouping;
  }
  // Flat: one element whose line state runs across all paths; only holes
  // start with a relative "m", the island and the second shape with "M".
  set.grouping = 0;
  EXPECT_EQ(body(render(page_svg, t.shape.p, geometry(11, 9))),
            "<path d=\"" + S + " " + H + " M30 30\nl30 0 0 30 -30 0 0 -30z " + O + "\"/>\n");
}

TEST_F(SvgTest, OpaqueGroupedNesting) {
  set.opaque = 1;
  set.grouping = 2;
  nested t;
  t.shape.p->sibling = nullptr;
  std::string b = body(render(page_svg, t.shape.p, geometry(9, 9)));
  std::string open = "<path fill=\"#000000\" stroke=\"none\" d=\"";
  std::string openw = "<path fill=\"#ffffff\" stroke=\"none\" d=\"";
  EXPECT_EQ(b, "<g>\n<g>\n" + open + "M0 0 l90 0 0 90 -90 0 0 -90z\"/>\n" + openw +
                   "M10 10 l0 70 70 0 0 -70 -70 0z\"/>\n</g>\n<g>\n<g>\n" + open +
                   "M30 30 l30 0 0 30 -30 0 0 -30z\"/>\n</g>\n</g>\n</g>\n");
}

TEST_F(SvgTest, AbsurdUnitsAreRefused) {
  // Coordinates beyond 32 bits, infinite or not a number: the page is
  // refused before anything is written.
  test_path sq('+', square(-1, -1, 2));
  for (double unit : {1e300, -HUGE_VAL, (double)NAN}) {
    set.unit = unit;
    imginfo_t g = geometry(2, 2);
    testsupport::mem_writer m(set);
    EXPECT_EQ(page_svg(&m.w, sq.p, &g), 1) << unit;
    EXPECT_EQ(m.str(), "") << unit;
    EXPECT_STREQ(m.w.refusal, "coordinates out of range") << unit;
  }
}

TEST_F(SvgTest, DebugLevelOneWritesPixelOutlineCorners) {
  set.debug = 1;
  // The boundary of a 2 x 1 block: (0,1) down to (0,0), east, north, west.
  test_path p('+', square(0, 0, 1));
  p.pt = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
  p.p->priv->pt = p.pt.data();
  p.p->priv->len = (int32_t)p.pt.size();
  std::string b = body(render(page_svg, p.p, geometry(2, 1)));
  EXPECT_EQ(b, "<path d=\"M0 10 l0 -10 20 0 0 10 -20 0z\"/>\n");
  set.debug = 0;
}

} // namespace
