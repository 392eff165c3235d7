// XFig writer: exact file text, paper choice, depths by nesting, spline
// points and shape factors, on hand-made path trees.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/backend_xfig.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using testsupport::sink_output;

writer_settings_t set;
using testsupport::corner_square;
using testsupport::hand_path;
using testsupport::segment;

// A fixed-page geometry: the image box of 300 by 400 points at (100, 200)
// on the paper, two points per pixel, traced (0, 0) placed at (3, 4).
imginfo_t page_geometry() {
  imginfo_t g = testsupport::identity_geometry<imginfo_t>(150, 200);
  g.lmar = 100;
  g.bmar = 200;
  g.trans.bb[0] = 300;
  g.trans.bb[1] = 400;
  g.trans.orig[0] = 3;
  g.trans.orig[1] = 4;
  g.trans.x[0] = 2;
  g.trans.y[1] = 2;
  g.trans.scalex = g.trans.scaley = 2;
  return g;
}

class XfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    set.paperwidth = 612;
    set.paperheight = 792;
    set.color = 0x000000;
    set.fillcolor = 0xffffff;
  }
  std::string page(lumaric_path_t *plist) {
    imginfo_t g = page_geometry();
    return testsupport::write_page(page_xfig, set, plist, g);
  }
};

const std::string HEADER_TAIL = "Portrait\nCenter\nInches\n";

// The object lines "3 ..." of a file, each as fill colour, depth, points.
std::vector<std::vector<int>> objects(const std::string &text) {
  std::vector<std::vector<int>> r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    int a[3];
    if (std::sscanf(line.c_str(), "3 1 0 0 0 %d %d 0 20 0.000 0 0 0 %d", &a[0], &a[1], &a[2]) == 3)
      r.push_back({a[0], a[1], a[2]});
  }
  return r;
}

TEST_F(XfigTest, EmptyImageWritesHeaderColoursAndCompoundOnly) {
  set.color = 0x123456;
  set.fillcolor = 0xabcdef;
  EXPECT_EQ(page(nullptr), "#FIG 3.2\n#created by " LUMARIC_CREATOR "\n" + HEADER_TAIL +
                               "Letter\n100.0\nSingle\n-2\n1200 2\n"
                               "0 32 #123456\n0 33 #abcdef\n"
                               "6 1591 3165 6741 9901\n-6\n");
}

TEST_F(XfigTest, SquareOnThePageInXfigUnits) {
  hand_path sq('+', corner_square(0, 0, 1));
  std::string out = page(sq.p);
  // (1, 0) and (0, 1) are the corners; end points are not written.
  std::string body = "6 1591 3165 6741 9901\n"
                     "3 1 0 0 0 32 50 0 20 0.000 0 0 0 2\n"
                     "1750 9800\n1717 9767\n0\n0\n-6\n";
  ASSERT_GE(out.size(), body.size());
  EXPECT_EQ(out.substr(out.size() - body.size()), body);
}

struct paper_case {
  int w, h;
  const char *name;
};

class XfigPaperTest : public XfigTest, public ::testing::WithParamInterface<paper_case> {};

TEST_P(XfigPaperTest, SmallestPaperThatHoldsThePage) {
  set.paperwidth = GetParam().w;
  set.paperheight = GetParam().h;
  std::string out = page(nullptr);
  size_t at = out.find(HEADER_TAIL);
  ASSERT_NE(at, std::string::npos);
  std::string name = out.substr(at + HEADER_TAIL.size());
  EXPECT_EQ(name.substr(0, name.find('\n')), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Papers, XfigPaperTest,
    ::testing::Values(paper_case{612, 792, "Letter"}, // Letter and A tie: the earlier
                      paper_case{611, 791, "Letter"}, // smaller than Letter, no smaller entry
                      paper_case{613, 793, "Letter"}, // one point of tolerance
                      paper_case{614, 792, "B4"},     // two points too wide for Letter
                      paper_case{595, 842, "A4"}, paper_case{596, 843, "A4"},
                      paper_case{597, 842, "Legal"}, paper_case{100, 140, "A9"},
                      paper_case{2500, 3300, "B0"},    // above E, within B0
                      paper_case{3000, 100, "Letter"}, // wider than every entry
                      paper_case{0, 0, "B10"}));

// Paths nested in a chain: level 1 an outer boundary, level 2 its hole,
// level 3 an island in it, and so on.
struct chain {
  std::vector<std::unique_ptr<hand_path>> paths;
  explicit chain(int levels) {
    for (int k = 0; k < levels; k++) {
      double s = 4.0 * (levels - k);
      paths.push_back(std::make_unique<hand_path>(k % 2 ? '-' : '+',
                                                  corner_square(2.0 * k, 2.0 * k, s, k % 2)));
      if (k > 0) paths[k - 1]->p->childlist = paths[k]->p;
    }
  }
  lumaric_path_t *top() { return paths[0]->p; }
};

struct depth_case {
  int levels;
  int top, deepest;
};

class XfigDepthTest : public XfigTest, public ::testing::WithParamInterface<depth_case> {};

TEST_P(XfigDepthTest, HolesInFrontOfShapesAndTheFortyLevelRule) {
  chain c(GetParam().levels);
  EXPECT_EQ(xfig_get_depth(c.top()), GetParam().levels + 1);
  auto objs = objects(page(c.top()));
  ASSERT_EQ((int)objs.size(), GetParam().levels);
  EXPECT_EQ(objs.front()[1], GetParam().top);
  EXPECT_EQ(objs.back()[1], GetParam().deepest);
  for (size_t k = 0; k < objs.size(); k++) {
    EXPECT_EQ(objs[k][0], k % 2 ? 33 : 32) << "level " << k + 1;
    int expected = GetParam().top - (int)k;
    EXPECT_EQ(objs[k][1], expected < 0 ? 0 : expected) << "level " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Nesting, XfigDepthTest,
                         ::testing::Values(depth_case{1, 50, 50}, depth_case{3, 50, 48},
                                           depth_case{39, 50, 12}, depth_case{40, 51, 12},
                                           depth_case{987, 998, 12}, depth_case{988, 999, 12},
                                           depth_case{989, 999, 11}, depth_case{1003, 999, 0}));

TEST_F(XfigTest, TreeWalkWritesHolesBeforeTheirIslandsAndThenTheNextShape) {
  // p1 with holes h1, h2; island i1 in h1; then top-level p2.  The number
  // of corners tells the paths apart.
  auto corners = [](int n) {
    std::vector<segment> s;
    for (int i = 0; i < n; i++) s.push_back({TAG_CORNER, {0, 0}, {1.0 * i, 0}, {1.0 * i, 1}});
    return s;
  };
  hand_path p1('+', corners(1)), h1('-', corners(2)), h2('-', corners(3)), i1('+', corners(4)),
      p2('+', corners(5));
  p1.p->sibling = p2.p;
  p1.p->childlist = h1.p;
  h1.p->sibling = h2.p;
  h1.p->childlist = i1.p;
  std::vector<std::vector<int>> expected = {
      {32, 50, 1}, {33, 49, 2}, {33, 49, 3}, {32, 48, 4}, {32, 50, 5}};
  EXPECT_EQ(objects(page(p1.p)), expected);
}

TEST(XfigSpline, ControlPointsAndCornersWithShapeFactors) {
  trans_t t{};
  t.x[0] = 1;
  t.y[1] = 1;
  // A curve, a corner, a curve: points c0 c1 of curves, c1 of corners.
  hand_path p('-', {{TAG_CURVE, {1, 2}, {3, 4}, {5, 6}},
                    {TAG_CORNER, {99, 99}, {7, 8}, {9, 10}},
                    {TAG_CURVE, {11, 12}, {13, 14}, {15, 16}}});
  std::string out = sink_output([&](sink_t *f) { xfig_path(f, &p.p->curve, '-', &t, 7); });
  EXPECT_EQ(out, "3 1 0 0 0 33 7 0 20 0.000 0 0 0 5\n"
                 "1 2\n3 4\n7 8\n11 12\n13 14\n"
                 "1 1\n0\n1 1\n");

  hand_path three('+', {{TAG_CURVE, {1, 0}, {2, 0}, {3, 0}},
                        {TAG_CURVE, {4, 0}, {5, 0}, {6, 0}},
                        {TAG_CURVE, {7, 0}, {8, 0}, {9, 0}}});
  out = sink_output([&](sink_t *f) { xfig_path(f, &three.p->curve, '+', &t, 50); });
  EXPECT_EQ(out, "3 1 0 0 0 32 50 0 20 0.000 0 0 0 6\n"
                 "1 0\n2 0\n4 0\n5 0\n7 0\n8 0\n1 1\n1 1\n1 1\n");

  hand_path empty('+', {});
  out = sink_output([&](sink_t *f) { xfig_path(f, &empty.p->curve, '+', &t, -3); });
  EXPECT_EQ(out, "3 1 0 0 0 32 0 0 20 0.000 0 0 0 0\n");
}

TEST(XfigSpline, PointsRoundHalfUp) {
  trans_t t{};
  t.orig[0] = 2.5;
  t.orig[1] = -1.5;
  t.x[0] = 1;
  t.y[1] = 1;
  std::string out = sink_output([&](sink_t *f) {
    xfig_point(f, {0, 0}, &t);
    xfig_point(f, {-0.75, 1.25}, &t);
  });
  EXPECT_EQ(out, "3 -1\n2 0\n");
}

} // namespace
