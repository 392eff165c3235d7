// DXF writer: exact file text, one closed polyline per path, corners as
// straight pieces, Bezier segments as four arcs with their bulges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "backends/backend_dxf.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using testsupport::sink_output;

writer_settings_t set;
using testsupport::corner_square;
using testsupport::hand_path;

std::string page(lumaric_path_t *plist, imginfo_t g) {
  return testsupport::write_page(page_dxf, set, plist, g);
}

std::string header(const char *extmax_x, const char *extmax_y) {
  return std::string("999\nDXF data, created by " LUMARIC_CREATOR "\n"
                     "  0\nSECTION\n  2\nHEADER\n"
                     "  9\n$ACADVER\n  1\nAC1006\n"
                     "  9\n$EXTMIN\n 10\n0.000000\n 20\n0.000000\n 30\n0.000000\n"
                     "  9\n$EXTMAX\n 10\n") +
         extmax_x + "\n 20\n" + extmax_y +
         "\n 30\n0.000000\n"
         "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
}

const std::string TRAILER = "  0\nENDSEC\n  0\nEOF\n";

std::string vertex(const char *x, const char *y, const char *bulge) {
  return std::string("  0\nVERTEX\n  8\n0\n 10\n") + x + "\n 20\n" + y + "\n 42\n" + bulge + "\n";
}

const std::string POLYLINE = "  0\nPOLYLINE\n  8\n0\n 66\n1\n 70\n1\n";
const std::string SEQEND = "  0\nSEQEND\n";

struct vtx {
  double x, y;
  std::string bulge;
};

// The vertices of all polylines, in order.
std::vector<vtx> vertices(const std::string &text) {
  std::vector<vtx> r;
  std::istringstream in(text);
  std::string code, value;
  while (std::getline(in, code) && std::getline(in, value)) {
    if (code == " 10")
      r.push_back({std::atof(value.c_str()), 0, ""});
    else if (code == " 20" && !r.empty())
      r.back().y = std::atof(value.c_str());
    else if (code == " 42" && !r.empty())
      r.back().bulge = value;
  }
  r.erase(r.begin(), r.begin() + 2); // the $EXTMIN and $EXTMAX pairs
  return r;
}

TEST(Dxf, EmptyListGivesHeaderAndEmptyEntities) {
  EXPECT_EQ(page(nullptr, testsupport::identity_geometry<imginfo_t>(10, 10)),
            header("10.000000", "10.000000") + TRAILER);
}

TEST(Dxf, CornersAreStraightPiecesPlacedWithTheMargins) {
  imginfo_t g = testsupport::identity_geometry<imginfo_t>(4, 3);
  g.lmar = 1;
  g.rmar = 2;
  g.bmar = 0.5;
  g.tmar = 0.25;
  g.trans.orig[0] = 0.125;
  g.trans.x[0] = 2;
  g.trans.y[1] = 3;
  // Every path of the next list is written, holes as well, in list order.
  hand_path outer('+', corner_square(0, 0, 1));
  hand_path hole('-', corner_square(0.5, 0.5, 0.25, true));
  outer.p->next = hole.p;
  outer.p->childlist = hole.p;
  EXPECT_EQ(page(outer.p, g),
            header("7.000000", "3.750000") + POLYLINE +
                vertex("1.125000", "0.500000", "0.000000") + // start c[1][2] = (0, 0)
                vertex("3.125000", "0.500000", "0.000000") + // corner (1, 0)
                vertex("3.125000", "3.500000", "0.000000") + // start (1, 1)
                vertex("1.125000", "3.500000", "0.000000") + // corner (0, 1)
                SEQEND + POLYLINE + vertex("2.125000", "2.000000", "0.000000") +
                vertex("2.125000", "2.750000", "0.000000") +
                vertex("2.625000", "2.750000", "0.000000") +
                vertex("2.625000", "2.000000", "0.000000") + SEQEND + TRAILER);
}

TEST(Dxf, QuarterCircleBecomesFourArcs) {
  // Closed by a corner back through the centre; the Bezier is segment 1.
  hand_path p(
      '+', {{TAG_CORNER, {0, 0}, {0, 0}, {1, 0}}, {TAG_CURVE, {1, 0.5523}, {0.5523, 1}, {0, 1}}});
  auto v = vertices(page(p.p, testsupport::identity_geometry<imginfo_t>(1, 1)));
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].bulge, "0.000000");
  EXPECT_EQ(v[1].bulge, "0.000000");
  const double x[4] = {1, 0.92388, 0.70711, 0.38269}, y[4] = {0, 0.38269, 0.70711, 0.92388};
  const char *bulge[4] = {"0.098488", "0.098495", "0.098495", "0.098488"};
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(v[2 + k].x, x[k], 1e-4) << k;
    EXPECT_NEAR(v[2 + k].y, y[k], 1e-4) << k;
    EXPECT_EQ(v[2 + k].bulge, bulge[k]) << k;
  }
  // The mirrored arc runs clockwise: the same bulges, negative.
  hand_path m(
      '+', {{TAG_CORNER, {0, 0}, {0, 0}, {0, 1}}, {TAG_CURVE, {0.5523, 1}, {1, 0.5523}, {1, 0}}});
  v = vertices(page(m.p, testsupport::identity_geometry<imginfo_t>(1, 1)));
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[2].bulge, "-0.098488");
  EXPECT_EQ(v[3].bulge, "-0.098495");
}

TEST(Dxf, StraightBezierGivesOneStraightVertexPerQuadraticPiece) {
  hand_path p('+', {{TAG_CORNER, {0, 0}, {0, 1}, {0, 0}}, {TAG_CURVE, {1, 1}, {2, 2}, {3, 3}}});
  std::string out = page(p.p, testsupport::identity_geometry<imginfo_t>(3, 3));
  EXPECT_EQ(out, header("3.000000", "3.000000") + POLYLINE +
                     vertex("3.000000", "3.000000", "0.000000") +
                     vertex("0.000000", "1.000000", "0.000000") +
                     vertex("0.000000", "0.000000", "0.000000") + // first quadratic piece
                     vertex("1.500000", "1.500000", "0.000000") + // second, from the midpoint
                     SEQEND + TRAILER);
}

TEST(Dxf, DegenerateArcBulgesArePrintedAsNegativeZero) {
  // The control point lies so far out that the junction falls on it: both
  // bulge denominators are exactly 0.
  std::string out = sink_output([](sink_t *f) { pseudo_quad(f, {0, 0}, {1e8, 0}, {1e8, 1e-9}); });
  EXPECT_EQ(out, vertex("0.000000", "0.000000", "-0.000000") +
                     vertex("100000000.000000", "0.000000", "-0.000000"));
  // Collinear points: one straight vertex with a plain zero.
  out = sink_output([](sink_t *f) { pseudo_quad(f, {0, 0}, {1, 1}, {2, 2}); });
  EXPECT_EQ(out, vertex("0.000000", "0.000000", "0.000000"));
}

} // namespace
