// EPS and multi-page PostScript writer: exact DSC frame and bounding boxes,
// compact and long path coding, colours, transparent and opaque fills,
// debug drawings and the choice of encoder.  Text is written uncompressed
// (compress 0) so that it can be compared byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend_eps.h"
#include "engine/curve.h"
#include "engine/trace.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

// A path with a hand-made smoothed curve (also its final curve).
struct hand_path {
  // These vectors own the storage that `priv.curve` points into, and `path.priv` points at the
  // `priv` beside them. The object is therefore self-referential: it has to stay at one address,
  // and the vectors must not grow once make_path has taken their data pointers.
  std::vector<int32_t> tag;
  std::vector<std::array<dpoint_t, 3>> c;
  std::vector<dpoint_t> vertex;
  // make_path fills `alpha0` with the same values as `alpha`, so the two agree in these curves.
  std::vector<double> alpha, alpha0, beta;
  // Value-initialised, so whatever make_path does not set stays zero or null.
  privpath_t priv{};
  path_t path{};
};

// One row of a hand-made curve. `vertex`, `alpha` and `beta` feed the compact coding, `c0` to `c2`
// feed the long one. The two sets are independent here, so a row meant for both codings has to
// describe the same shape twice.
struct seg {
  int tag;
  dpoint_t vertex;
  double alpha, beta;
  dpoint_t c0, c1, c2;
};

// Builds the path on the heap because its internal pointers must survive the return; moving the
// unique_ptr leaves the object where it is. Callers keep the result alive while any list made by
// link is in use.
std::unique_ptr<hand_path> make_path(int sign, const std::vector<seg> &segs) {
  auto h = std::make_unique<hand_path>();
  // All pushes come before the first data() call below, since a push that reallocates would leave
  // the curve's pointers dangling.
  for (const seg &s : segs) {
    h->tag.push_back(s.tag);
    h->c.push_back({s.c0, s.c1, s.c2});
    h->vertex.push_back(s.vertex);
    h->alpha.push_back(s.alpha);
    h->alpha0.push_back(s.alpha);
    h->beta.push_back(s.beta);
  }
  privcurve_t &pc = h->priv.curve;
  pc.n = (int32_t)segs.size();
  pc.tag = h->tag.data();
  // std::array<dpoint_t, 3> is laid out like three consecutive points, which lets the vector's
  // buffer serve as the array of point triples that the curve expects.
  pc.c = reinterpret_cast<dpoint_t(*)[3]>(h->c.data());
  // Marks the vertex, alpha and beta data as usable. With 0 here the writer falls back to the long
  // path coding, as CurveWithoutAlphaDataIsLongCodedInsideTheCompactPage checks.
  pc.alphacurve = 1;
  pc.vertex = h->vertex.data();
  pc.alpha = h->alpha.data();
  pc.alpha0 = h->alpha0.data();
  pc.beta = h->beta.data();
  // Both names lead to the same curve, so a test that edits `priv.curve` also changes what is read
  // through `fcurve`.
  h->priv.fcurve = &h->priv.curve;
  h->path.sign = sign;
  h->path.priv = &h->priv;
  return h;
}

// Triangle with vertices (0,0), (3,0), (0,4): curve, corner, curve; the
// corner's edge has beta 0.25, the others 0.5.
std::unique_ptr<hand_path> triangle(int sign = '+') {
  // Each `c2` is the point on the edge to the next vertex at fraction beta. For the corner that is
  // (3, 0) + 0.25 * (-3, 4) = (2.25, 1), and for the last row (0, 4) + 0.5 * (0, -4) = (0, 2),
  // where the outline starts.
  return make_path(sign, {
                             {TAG_CURVE, {0, 0}, 1.0, 0.5, {-0.25, 0.2}, {0.5, 0.04}, {1.5, 0}},
                             {TAG_CORNER, {3, 0}, 1.2, 0.25, {0, 0}, {3, 0}, {2.25, 1}},
                             {TAG_CURVE, {0, 4}, 0.6, 0.5, {1, 3}, {0, 2.5}, {0, 2}},
                         });
}

// Expected codings of the triangle with unit 10.
const char *TRIANGLE_COMPACT = "0 40 0 -40 i\n30 0 20 c\n-30 40 10 V\n18 c\n";
const char *TRIANGLE_LONG = "0 20 moveto\n"
                            "-2 -18 5 -20 15 -20 rcurveto\n"
                            "15 0 rlineto\n"
                            "-7 10 rlineto\n"
                            "-13 20 -23 15 -23 10 rcurveto\n";

// Starts from the identity placement; tests then override single margins, origins or scales on
// their own copy.
imginfo_t geometry(double w, double h) { return testsupport::identity_geometry<imginfo_t>(w, h); }

// Shared by every test in this file and changed freely by them, so EpsTest::SetUp puts the fields
// back before each one.
writer_settings_t set;

// What the entry points called by write put out on one writer.
std::string capture(const std::function<int(writer_t *)> &write, int expect = 0) {
  // A fresh writer per call, so page numbers and the remembered colour start anew. Entry points
  // that belong to one document must be called inside the same `write`.
  testsupport::mem_writer m(set);
  EXPECT_EQ(write(&m.w), expect);
  return m.str();
}

// Links paths into a flat list and returns its head.
path_t *link(const std::vector<hand_path *> &paths) {
  // Rewrites `next` on every path given, including a null on the last, so a path can be linked
  // again in a later call without keeping old neighbours. The list borrows the paths; the
  // unique_ptrs still own them.
  for (size_t i = 0; i < paths.size(); i++)
    paths[i]->path.next = i + 1 < paths.size() ? &paths[i + 1]->path : nullptr;
  return paths.empty() ? nullptr : &paths[0]->path;
}

// The page body's paths: what follows the scale line up to "restore".
std::string body_of(const std::string &file) {
  // The first " scale\n" ends the page setup, after any translate and rotate lines, and the last
  // "restore\n" closes the page. Both must be in clear text, so this works on uncompressed output.
  size_t a = file.find(" scale\n");
  size_t b = file.rfind("restore\n");
  // Returns a visible marker instead of throwing, so that a broken frame shows up as a readable
  // mismatch in the caller's comparison.
  if (a == std::string::npos || b == std::string::npos || b < a) return "<no body>";
  // Skips the 7 characters of " scale\n" itself.
  a += 7;
  return file.substr(a, b - a);
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping occurrences would be counted too.
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// The lines from the end of the bounding boxes to the start of the page body. Tests put the
// expected text directly before or after it to pin that nothing comes between.
const char *HEADER_TAIL = "%%Pages: 1\n%%EndComments\n%%Page: 1 1\n";

// Gives each test known settings and a parameter set for tracing. The derived parameterised
// fixtures inherit both, so a case sets just the fields it is about.
class EpsTest : public ::testing::Test {
protected:
  void SetUp() override {
    param = lumaric_param_default();
    // Ten output units per pixel: coordinates in the expected texts are pixel values times 10, and
    // the page scale line is 1/10 to undo it.
    set.unit = 10;
    set.compress = 0;
    set.pslevel = 2;
    set.color = 0x000000;
    set.fillcolor = 0xffffff;
    set.longcoding = 0;
    set.opaque = 0;
    set.debug = 0;
    set.angle = 0;
    set.paperwidth = 612;
    set.paperheight = 792;
    set.opticurve = 1;
  }
  // Runs after the test body, so a `traced` local is already destroyed when the parameters go.
  void TearDown() override { lumaric_param_free(param); }

  std::string eps(path_t *plist, imginfo_t g) {
    return capture([&](writer_t *f) { return page_eps(f, plist, &g); });
  }

  // Used by the tests that trace a picture; hand-made paths do not need it.
  lumaric_param_t *param = nullptr;
};

// ---------------------------------------------------------------------------
// Frame, bounding boxes and transforms.

TEST_F(EpsTest, LongCodedEmptyPageIsExactlyTheFrame) {
  set.longcoding = 1;
  // The width 100.2 tells the two boxes apart: the integer box rounds up to 101 so that it still
  // covers the drawing, while the high-resolution box keeps the fraction.
  std::string out = eps(nullptr, geometry(100.2, 50));
  EXPECT_EQ(out, "%!PS-Adobe-3.0 EPSF-3.0\n"
                 "%%Creator: " LUMARIC_CREATOR "\n"
                 "%%LanguageLevel: 2\n"
                 "%%BoundingBox: 0 0 101 50\n"
                 "%%HiResBoundingBox: 0 0 100.200000 50.000000\n"
                 "%%Pages: 1\n"
                 "%%EndComments\n"
                 "%%Page: 1 1\n"
                 "save\n"
                 "0.100000 0.100000 scale\n"
                 "0 setgray\n" // the long coding selects the colour at the start
                 "restore\n"
                 "%%EOF\n");
  // Holds only if the creator text begins with this name and version: otherwise the first search
  // finds nothing and the positions differ.
  EXPECT_EQ(out.find("%%Creator: lumaric 1.16"), out.find("%%Creator"));
}

struct frame_case {
  const char *name;
  // In order: the size of the picture, the origin of its transform, the four margins, the scale
  // used for both axes, and the angle given to the settings.
  double bb0, bb1, orig0, orig1, lmar, rmar, tmar, bmar, scale, angle;
  const char *bbox;      // the two BoundingBox lines
  const char *transform; // translate / rotate / scale lines
};

class EpsFrame : public EpsTest, public ::testing::WithParamInterface<frame_case> {};

TEST_P(EpsFrame, BoundingBoxAndTransform) {
  const frame_case &c = GetParam();
  imginfo_t g = geometry(c.bb0, c.bb1);
  g.trans.orig[0] = c.orig0;
  g.trans.orig[1] = c.orig1;
  g.lmar = c.lmar;
  g.rmar = c.rmar;
  g.tmar = c.tmar;
  g.bmar = c.bmar;
  g.trans.scalex = g.trans.scaley = c.scale;
  set.angle = c.angle;
  std::string out = eps(nullptr, g);
  // Matching from the language level through to "/D{" also pins that the compact prolog comes
  // straight after "save".
  EXPECT_NE(out.find(std::string("%%LanguageLevel: 2\n") + c.bbox + HEADER_TAIL + "save\n/D{"),
            std::string::npos)
      << out;
  // "}D\n" is the end of the prolog and "restore" the end of the page, so the transform lines must
  // be all there is between them. A zero translation or rotation therefore has to leave no line at
  // all.
  EXPECT_NE(out.find(std::string("}D\n") + c.transform + "restore\n%%EOF\n"), std::string::npos)
      << out;
}

// In "margins" the box is 100 + 10 + 2.5 = 112.5 wide, rounded up to 113, and 50 + 3 + 5 = 58
// high; only the left and bottom margins move the drawing. "rotated" passes the box and origin
// already turned, so the angle adds just the rotate line. In "resolution" the scale is 0.24 / 10 =
// 0.024.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpsFrame,
    ::testing::Values(
        frame_case{"plain", 100, 50, 0, 0, 0, 0, 0, 0, 1, 0,
                   "%%BoundingBox: 0 0 100 50\n%%HiResBoundingBox: 0 0 100.000000 50.000000\n",
                   "0.100000 0.100000 scale\n"},
        frame_case{"margins", 100, 50, 0, 0, 10, 2.5, 3, 5, 1, 0,
                   "%%BoundingBox: 0 0 113 58\n%%HiResBoundingBox: 0 0 112.500000 58.000000\n",
                   "10.000000 5.000000 translate\n0.100000 0.100000 scale\n"},
        frame_case{"rotated", 50, 100, 50, 0, 0, 0, 0, 0, 1, 90,
                   "%%BoundingBox: 0 0 50 100\n%%HiResBoundingBox: 0 0 50.000000 100.000000\n",
                   "50.000000 0.000000 translate\n90.00 rotate\n0.100000 0.100000 scale\n"},
        frame_case{"resolution", 24, 12, 0, 0, 0, 0, 0, 0, 0.24, 0,
                   "%%BoundingBox: 0 0 24 12\n%%HiResBoundingBox: 0 0 24.000000 12.000000\n",
                   "0.024000 0.024000 scale\n"}),
    [](const ::testing::TestParamInfo<frame_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Colours.

struct color_case {
  // Packed as 0xRRGGBB. Each channel is printed as its value over 255, so 0x80 gives 128 / 255 =
  // 0.502. Equal channels use setgray, with black and white shortened to 0 and 1.
  int color;
  const char *command;
};

class EpsColor : public EpsTest, public ::testing::WithParamInterface<color_case> {};

TEST_P(EpsColor, CompactPrologAndLongCodingSelectTheColour) {
  const color_case &c = GetParam();
  set.color = c.color;
  std::string out = eps(nullptr, geometry(10, 10));
  EXPECT_NE(out.find(std::string("/b{") + c.command + " z fill}D\n/w{1 setgray z fill}D\n"),
            std::string::npos)
      << out;

  // Long coding: one colour command before the first path.
  auto t = triangle();
  // The compact page above had the colour inside its /b procedure; here there is no such
  // procedure, so the command must stand in the body.
  set.longcoding = 1;
  EXPECT_EQ(body_of(eps(link({t.get()}), geometry(10, 10))),
            std::string(c.command) + "\n" + TRIANGLE_LONG + "closepath\nfill\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, EpsColor,
                         ::testing::Values(color_case{0x000000, "0 setgray"},
                                           color_case{0xffffff, "1 setgray"},
                                           color_case{0x808080, "0.502 setgray"},
                                           color_case{0xff0000, "1.000 0.000 0.000 setrgbcolor"},
                                           color_case{0x123456, "0.071 0.204 0.337 setrgbcolor"}));

TEST_F(EpsTest, FillColourGoesIntoTheWProcedure) {
  set.fillcolor = 0x00ff00;
  std::string out = eps(nullptr, geometry(10, 10));
  EXPECT_NE(out.find("/b{0 setgray z fill}D\n/w{0.000 1.000 0.000 setrgbcolor z fill}D\n"),
            std::string::npos);
}

TEST_F(EpsTest, EveryLongCodedFileCarriesItsColour) {
  // The remembered colour is reset per file: a second file in the same run
  // must select the colour again.
  set.longcoding = 1;
  set.color = 0x0000ff;
  auto t = triangle();
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(count(eps(link({t.get()}), geometry(10, 10)), "0.000 0.000 1.000 setrgbcolor\n"), 1u);
}

// ---------------------------------------------------------------------------
// Path coding.

TEST_F(EpsTest, CompactCodingOfATriangle) {
  // Edges are measured by their larger coordinate difference. The corner's edge (-30, 40) measures
  // 40, and beta 0.25 of it is the 10 before V; lower-case letters stand for beta 0.5 and carry no
  // edge number. The last 18 is alpha 0.6 times 30, the distance from (0, 40) to the edge point
  // (22.5, 10).
  auto t = triangle();
  EXPECT_EQ(body_of(eps(link({t.get()}), geometry(10, 10))), std::string(TRIANGLE_COMPACT) + "b\n");
}

TEST_F(EpsTest, LongCodingOfATriangle) {
  set.longcoding = 1;
  auto t = triangle();
  EXPECT_EQ(body_of(eps(link({t.get()}), geometry(10, 10))),
            std::string("0 setgray\n") + TRIANGLE_LONG + "closepath\nfill\n");
}

TEST_F(EpsTest, CurveWithoutAlphaDataIsLongCodedInsideTheCompactPage) {
  auto t = triangle();
  // Just the outline changes its coding: the fill is still the prolog's "b", without the closepath
  // and fill lines of a long-coded page.
  t->priv.curve.alphacurve = 0;
  std::string out = eps(link({t.get()}), geometry(10, 10));
  EXPECT_NE(out.find("/D{bind def}def\n"), std::string::npos);
  EXPECT_EQ(body_of(out), std::string(TRIANGLE_LONG) + "b\n");
}

TEST_F(EpsTest, CompactNumeratorsMeasureShortEdgesAsTen) {
  // Unit square of side 0.4 pixel (4 output units): every edge is measured
  // as 10, so beta 0.3 gives the edge numerator 3, and alpha 0.8 over the
  // minimum distance 10 gives the curve numerator 8.
  std::vector<seg> s;
  // The control points are left at zero on purpose of the case: the compact numbers come from
  // vertices, alpha and beta alone.
  const dpoint_t v[4] = {{0, 0}, {0.4, 0}, {0.4, 0.4}, {0, 0.4}};
  for (const dpoint_t &p : v) s.push_back({TAG_CURVE, p, 0.8, 0.3, {0, 0}, {0, 0}, {0, 0}});
  auto sq = make_path('+', s);
  EXPECT_EQ(body_of(eps(link({sq.get()}), geometry(1, 1))),
            "0 4 0 -4 3 I\n4 0 3 8 C\n0 4 3 8 C\n-4 0 3 8 C\n8 C\nb\n");
}

TEST_F(EpsTest, CurveNumeratorNeverExceedsTheDistance) {
  // Both distances are 10.5: alpha 1.3 rounds to 14 and alpha 1.0 to 11,
  // both beyond the distance, so they are written one smaller.
  std::vector<seg> s = {{TAG_CURVE, {0, 0}, 1.3, 0.5, {0, 0}, {0, 0}, {0, 0}},
                        {TAG_CURVE, {2.08, 0}, 1.0, 0.5, {0, 0}, {0, 0}, {0, 0}}};
  // Two vertices make a flat, closed shape. 2.08 scales to 20.8 and rounds to 21, and 1.3 * 10.5 =
  // 13.65 rounds to 14, which is written as 13.
  auto p = make_path('+', s);
  // V = (0,0), (21,0); both edge points at (10.5, 0); D = max(10.5, 10.5, 10).
  EXPECT_EQ(body_of(eps(link({p.get()}), geometry(3, 1))), "21 0 -21 0 i\n21 0 13 c\n10 c\nb\n");
}

// ---------------------------------------------------------------------------
// Transparent and opaque fills.

struct fill_case {
  const char *name;
  int opaque, longcoding;
  const char *expected; // P stands for one path's coding
};

// Runs the same four paths through each pairing of opacity and coding.
class EpsFill : public EpsTest, public ::testing::WithParamInterface<fill_case> {};

TEST_P(EpsFill, GroupsAndColours) {
  const fill_case &c = GetParam();
  set.opaque = c.opaque;
  set.longcoding = c.longcoding;
  set.color = 0xff0000;
  set.fillcolor = 0x00ff00;
  // An outer path with two holes, then a second outer path.
  auto a = triangle('+'), b = triangle('-'), d = triangle('-'), e = triangle('+');
  // The list is flat, with each outer path followed by its holes; the signs alone mark where a new
  // group begins.
  std::string body = body_of(eps(link({a.get(), b.get(), d.get(), e.get()}), geometry(10, 10)));
  std::string expected;
  // Every capital P is replaced, so the literal commands in an expected text must not contain one.
  for (const char *p = c.expected; *p; p++) {
    if (*p == 'P')
      expected += c.longcoding ? TRIANGLE_LONG : TRIANGLE_COMPACT;
    else
      expected += *p;
  }
  EXPECT_EQ(body, expected);
}

// Macros rather than constants, so that they join the neighbouring string literals in the case
// table.
#define RED "1.000 0.000 0.000 setrgbcolor\n"
#define GREEN "0.000 1.000 0.000 setrgbcolor\n"

// Transparent groups collect an outer path and its holes and paint once, on the last member, so
// the holes stay open. Opaque output paints each path by itself, holes in the fill colour. Long
// opaque coding selects a colour just before a fill and only on a change, which is why the second
// hole has no GREEN.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpsFill,
    ::testing::Values(fill_case{"transparent_compact", 0, 0, "Pz\nPz\nPb\nPb\n"},
                      fill_case{"transparent_long", 0, 1,
                                RED "Pclosepath\nPclosepath\nPclosepath\nfill\nPclosepath\nfill\n"},
                      fill_case{"opaque_compact", 1, 0, "Pb\nPw\nPw\nPb\n"},
                      fill_case{"opaque_long", 1, 1,
                                "Pclosepath\n" RED "fill\nPclosepath\n" GREEN
                                "fill\nPclosepath\nfill\n"
                                "Pclosepath\n" RED "fill\n"}),
    [](const ::testing::TestParamInfo<fill_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Multi-page PostScript.

TEST_F(EpsTest, MultiPageFrameNumbersThePages) {
  set.longcoding = 1;
  imginfo_t g = geometry(100, 50);
  g.lmar = 72;
  g.bmar = 93.5;
  std::string out = capture([&](writer_t *f) {
    int r = init_ps(f);
    // The pages share one writer, which carries the page number from one call to the next. term_ps
    // comes last because the header defers the page count with "(atend)" and the trailer supplies
    // it.
    for (int i = 0; i < 3; i++) r |= page_ps(f, nullptr, &g);
    return r | term_ps(f);
  });
  std::string page = "save\n72.000000 93.500000 translate\n0.100000 0.100000 scale\n"
                     "0 setgray\nrestore\nshowpage\n";
  // The document's bounding box is the 612 by 792 paper from the settings, not the 100 by 50
  // picture. With long coding and no debug drawing there is no prolog, and so no setup section.
  EXPECT_EQ(out, "%!PS-Adobe-3.0\n"
                 "%%Creator: " LUMARIC_CREATOR "\n"
                 "%%LanguageLevel: 2\n"
                 "%%BoundingBox: 0 0 612 792\n"
                 "%%Pages: (atend)\n"
                 "%%EndComments\n"
                 "%%Page: 1 1\n" +
                     page + "%%Page: 2 2\n" + page + "%%Page: 3 3\n" + page +
                     "%%Trailer\n%%Pages: 3\n%%EOF\n");
}

TEST_F(EpsTest, MultiPageSetupHoldsThePrologs) {
  std::string compact = capture(init_ps);
  EXPECT_NE(compact.find("%%EndComments\n%%BeginSetup\n/D{bind def}def\n"), std::string::npos);
  EXPECT_NE(compact.find("/w{1 setgray z fill}D\n%%EndSetup\n"), std::string::npos);
  EXPECT_EQ(compact.find("/unit"), std::string::npos);

  // Long coding drops the compact procedures while debugging adds its own, so the setup section
  // appears again with different contents.
  set.longcoding = 1;
  set.debug = 1;
  std::string debug = capture(init_ps);
  EXPECT_NE(debug.find("%%EndComments\n%%BeginSetup\n/unit { 10.000000 } def\n"),
            std::string::npos);
  EXPECT_EQ(debug.find("/D{"), std::string::npos);
  EXPECT_NE(debug.find("setfont 0 0 0 setrgbcolor } def\n%%EndSetup\n"), std::string::npos);
}

TEST_F(EpsTest, PagesResetTheRememberedColour) {
  set.longcoding = 1;
  set.color = 0x00ff00;
  auto t = triangle();
  imginfo_t g = geometry(10, 10);
  std::string out = capture([&](writer_t *f) {
    return init_ps(f) | page_ps(f, link({t.get()}), &g) | page_ps(f, link({t.get()}), &g) |
           term_ps(f);
  });
  // One selection per page: a page may not rely on the colour left by the page before it.
  EXPECT_EQ(count(out, GREEN), 2u);
  EXPECT_NE(out.find("%%Trailer\n%%Pages: 2\n%%EOF\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Encoder choice: DSC comments stay in clear, the body is encoded.

struct encoder_case {
  // `pslevel` picks the filter when `compress` is set: LZW at level 2, Flate at level 3, which
  // introduced that filter. Without compression the level changes nothing but its comment.
  int compress, pslevel;
  const char *body_start;
};

class EpsEncoder : public EpsTest, public ::testing::WithParamInterface<encoder_case> {};

TEST_P(EpsEncoder, BodyIsEncodedCommentsAreNot) {
  const encoder_case &c = GetParam();
  set.compress = c.compress;
  set.pslevel = c.pslevel;
  auto t = triangle();
  std::string out = eps(link({t.get()}), geometry(10, 10));
  std::string lvl = "%%LanguageLevel: " + std::to_string(c.pslevel) + "\n";
  EXPECT_NE(out.find(lvl), std::string::npos);
  EXPECT_NE(out.find(std::string(HEADER_TAIL) + c.body_start), std::string::npos) << out;
  if (c.compress) {
    EXPECT_EQ(out.find("save"), std::string::npos);
    // "~>" is the ASCII85 end marker. The nine characters checked show that the encoded data is
    // closed before the final comment is written in clear.
    EXPECT_EQ(out.substr(out.size() - 9), "~>\n%%EOF\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EpsEncoder,
    ::testing::Values(
        encoder_case{0, 2, "save\n"}, encoder_case{0, 3, "save\n"},
        encoder_case{1, 2, "currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n"},
        encoder_case{1, 3, "currentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n"}));

TEST_F(EpsTest, EveryPageIsItsOwnEncodedStretch) {
  set.compress = 1;
  imginfo_t g = geometry(10, 10);
  std::string out = capture([&](writer_t *f) {
    return init_ps(f) | page_ps(f, nullptr, &g) | page_ps(f, nullptr, &g) | term_ps(f);
  });
  // Setup and two pages: three stretches, each closed before the next
  // comment.
  EXPECT_EQ(count(out, "/LZWDecode filter cvx exec\n"), 3u);
  // DSC readers look for "%%" comments at line starts, so each stretch has to end on a line of its
  // own before the next comment.
  EXPECT_EQ(count(out, "~>\n%%"), 3u);
  EXPECT_NE(out.find("~>\n%%EndSetup\n%%Page: 1 1\n"), std::string::npos);
  EXPECT_NE(out.find("~>\n%%Page: 2 2\n"), std::string::npos);
  EXPECT_NE(out.find("~>\n%%Trailer\n%%Pages: 2\n%%EOF\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Debug drawings, on traced pictures.

struct traced {
  // Owned and freed by the destructor. It may be null after a failed trace, so tests assert it
  // before reading `plist`.
  lumaric_state_t *st = nullptr;
  traced(const lumaric_param_t *param, const std::vector<std::string> &picture) {
    lumaric_bitmap_t *bm = testsupport::bitmap_from_picture(picture);
    st = trace_bitmap(param, bm, 1); // keeping the data the drawings read
    bm_free(bm);
  }
  ~traced() {
    if (st) lumaric_state_free(st);
  }
};

// The expected numbers are pixels times 10 with y running upwards from the bottom row of the
// picture.
TEST_F(EpsTest, JaggyOutlineWritesOnlyCorners) {
  set.debug = 1;
  traced t(param, {".....", ".###.", ".###.", "....."});
  ASSERT_TRUE(t.st && t.st->plist);
  std::string body = body_of(eps(t.st->plist, geometry(5, 4)));
  // The 3 by 2 block from (1,1) to (4,3): start at the point before the
  // upper left corner, then the four corners and back.
  EXPECT_EQ(body.rfind(".9 setgray\n20 30 moveto\n-10 0 rlineto\n0 -20 rlineto\n30 0 rlineto\n"
                       "0 20 rlineto\n-20 0 rlineto\nfill\n0.200000 setlinewidth\n0 setgray\n",
                       0),
            0u)
      << body;
  // The outline of a 3 by 2 block passes 2 * (3 + 2) = 10 lattice points.
  EXPECT_EQ(count(body, "sq1\n"), 10u); // one marker per lattice point
  // The number of polygon corners is read from the trace, so the test does not depend on which
  // polygon was chosen.
  EXPECT_EQ(count(body, "dot2\n"), (size_t)t.st->plist->priv->m);
  EXPECT_NE(body.find("1.000000 setlinewidth\n0.000 0.000 1.000 setrgbcolor\n"), std::string::npos);
}

TEST_F(EpsTest, JaggyHoleRunsTheOtherWay) {
  set.debug = 1;
  traced t(param, {"#####", "#...#", "#...#", "#####"});
  // The hole is the second path of the list, so its presence is asserted before the drawing is
  // compared.
  ASSERT_TRUE(t.st && t.st->plist && t.st->plist->next);
  std::string body = body_of(eps(t.st->plist, geometry(5, 4)));
  // Outer 5 by 4 box, then the 3 by 2 hole walked clockwise, one fill.
  EXPECT_EQ(body.rfind(".9 setgray\n10 40 moveto\n-10 0 rlineto\n0 -40 rlineto\n50 0 rlineto\n"
                       "0 40 rlineto\n-40 0 rlineto\n"
                       "10 30 moveto\n30 0 rlineto\n0 -20 rlineto\n-30 0 rlineto\n0 20 rlineto\n"
                       "fill\n",
                       0),
            0u)
      << body;
}

TEST_F(EpsTest, DebugLevelsDrawTheirLayers) {
  traced t(param,
           {"........", ".######.", ".######.", ".##..##.", ".##..##.", ".######.", "........"});
  ASSERT_TRUE(t.st && t.st->plist);
  // Draws the same trace again with other settings, so differences between the results come from
  // `level` and `opticurve` alone.
  auto page = [&](int level, int opticurve) {
    set.debug = level;
    set.opticurve = opticurve;
    return eps(t.st->plist, geometry(8, 7));
  };
  std::string l2 = page(2, 1), l3 = page(3, 1), l3n = page(3, 0), l4 = page(4, 1), l7 = page(7, 1),
              lneg = page(-1, 1);
  for (const std::string *s : {&l2, &l3, &l4})
    EXPECT_NE(s->find("/unit { 10.000000 } def\n"), std::string::npos);
  EXPECT_GT(count(l2, "usq\n"), 0u);
  EXPECT_GT(count(l2, "times ("), 0u);
  EXPECT_EQ(count(l2, "dot1\n"), 0u);
  EXPECT_GT(count(l3, "dot1\n"), 0u);
  EXPECT_NE(l3.find("0.500000 setlinewidth\n1.000 0.000 0.000 setrgbcolor\n"), std::string::npos);
  // The layer that level 3 adds depends on `opticurve`; without it the page is identical to level
  // 2.
  EXPECT_EQ(l3n, l2);
  // Levels beyond 4 and negative ones both give the level 4 drawing.
  EXPECT_EQ(l7, l4);
  EXPECT_EQ(lneg, l4);
  EXPECT_NE(l4.find("times1 (0) show\n"), std::string::npos);
  EXPECT_NE(l4.find("times1 (1) show\n"), std::string::npos);
  EXPECT_NE(l4.find("times2 (0) show\n"), std::string::npos);
  EXPECT_NE(l4.find("0.000 0.502 0.000 setrgbcolor\n"), std::string::npos);
  // No width or colour command is ever written twice in a row.
  for (const std::string *s : {&l2, &l3, &l4}) {
    EXPECT_EQ(s->find("setlinewidth\n0.200000 setlinewidth"), std::string::npos);
    EXPECT_EQ(s->find("0 setgray\n0 setgray\n"), std::string::npos);
  }
}

TEST_F(EpsTest, DebugDrawingsUseTheLongCodingWithQ) {
  traced t(param, {"......", ".####.", ".####.", ".####.", "......"});
  ASSERT_TRUE(t.st && t.st->plist);
  set.debug = 3;
  set.longcoding = 1;
  std::string out = eps(t.st->plist, geometry(6, 5));
  EXPECT_EQ(out.find("/D{"), std::string::npos);
  EXPECT_NE(out.find("/unit {"), std::string::npos);
  EXPECT_NE(out.find("rcurveto\n"), std::string::npos);
  // " c\n" would be the compact curve operator; its absence, with rcurveto present, shows that the
  // long coding was used.
  EXPECT_EQ(out.find(" c\n"), std::string::npos);
}

} // namespace
