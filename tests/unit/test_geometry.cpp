// Purpose: tests of the per-image page geometry (calc_dimensions): default
// units, resolution and scale, aspect ratio, rotation, tight boxes, the fit
// to a fixed page and the margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lumaric/geometry.h"
#include "lumaric/options.h"

namespace {

// The options record the cases place with.
info_t info;

// Points per unit, used as the second member of a dimension: {2, IN} is 2 * 72 = 144 points and
// {10, 1} is 10 points. A second member of 0 means no unit was given, and the backend then
// decides.
constexpr double IN = 72;
constexpr double CM = 72 / 2.54;

// setup changes the shared info record, so it has to be a lambda without captures to convert to
// this pointer type. bb0 and bb1 are the size of the enclosing box; width and height are those of
// the image itself, so under rotation they differ from the box and under mirroring they are
// negative.
struct geometry_case {
  const char *name;
  const char *backend;
  int w, h;
  void (*setup)();
  double bb0, bb1, width, height, lmar, bmar;
};

// Names become part of the test names, so they must be unique and hold just letters and digits, or
// registration of the suite fails.
const geometry_case cases[] = {
    {"EpsDefault", "eps", 100, 50, [] {}, 100, 50, 100, 50, 0, 0},
    {"EpsResolution300", "eps", 100, 50, [] { info.rx = info.ry = 300; }, 24, 12, 24, 12, 0, 0},
    {"EpsResolutionPair", "eps", 100, 50,
     [] {
       // The axes scale separately: 100 * 72 / 100 = 72 wide and 50 * 72 / 200 = 18 high.
       info.rx = 100;
       info.ry = 200;
     },
     72, 18, 72, 18, 0, 0},
    {"EpsWidth2in", "eps", 100, 50,
     [] {
       info.width_d = {2, IN};
     },
     144, 72, 144, 72, 0, 0},
    {"EpsWidth2inStretch2", "eps", 100, 50,
     [] {
       // The missing height follows from the width and is then stretched: 144 * 50 / 100 * 2 =
       // 144.
       info.width_d = {2, IN};
       info.stretch = 2;
     },
     144, 144, 144, 144, 0, 0},
    {"EpsHeightOnlyStretch2", "eps", 100, 50,
     [] {
       // Here the width is derived, so the stretch divides: 72 * 100 / 50 / 2 = 72.
       info.height_d = {1, IN};
       info.stretch = 2;
     },
     72, 72, 72, 72, 0, 0},
    {"EpsWidthNoUnitHeightCm", "eps", 100, 50,
     [] {
       // A width without a unit counts as inches for eps, giving 144. With both sizes given the
       // aspect ratio of the bitmap is not kept.
       info.width_d = {2, 0};
       info.height_d = {1, CM};
     },
     144, CM, 144, CM, 0, 0},
    {"EpsStretchDefaultScaling", "eps", 100, 50, [] { info.stretch = 3; }, 100, 150, 100, 150, 0,
     0},
    {"EpsMarginsInPoints", "eps", 100, 50,
     [] {
       info.lmar_d = {1, IN};
       info.bmar_d = {10, 1};
     },
     100, 50, 100, 50, 72, 10},
    {"PsLetterFit", "ps", 612, 792, [] {}, 468, 605.6470588235294, 468, 605.6470588235294, 72,
     93.17647058823529},
    {"PsAllMarginsZero", "ps", 612, 792,
     [] {
       // With no margins the fit covers the whole 612 by 792 page, where the defaults leave 612 -
       // 2 * 72 = 468 for the width.
       info.lmar_d = info.rmar_d = info.tmar_d = info.bmar_d = {0, 0};
     },
     612, 792, 612, 792, 0, 0},
    {"PsLeftMarginOnly", "ps", 612, 792,
     [] {
       // One side margin alone does not change the fitted width of 468; it just places the image.
       // The height is still centred: (792 - 605.647) / 2 = 93.176.
       info.lmar_d = {1, 0};
     },
     468, 605.6470588235294, 468, 605.6470588235294, 72, 93.17647058823529},
    {"PsRightMarginOnly", "ps", 612, 792,
     [] {
       // The left margin is what remains: 612 - 468 - 144 = 0.
       info.rmar_d = {2, 0};
     },
     468, 605.6470588235294, 468, 605.6470588235294, 0, 93.17647058823529},
    // both side margins: the width is fitted between them, the height follows
    {"PsBothSideMargins", "ps", 612, 792,
     [] {
       // Width is 612 - 72 - 144 = 396, height 396 * 792 / 612 = 512.47, and the bottom margin
       // (792 - 512.47) / 2 = 139.76.
       info.lmar_d = {1, 0};
       info.rmar_d = {2, 0};
     },
     396, 512.4705882352941, 396, 512.4705882352941, 72, 139.76470588235293},
    {"PsExplicitSizeNotFitted", "ps", 100, 50,
     [] {
       // An explicit size is centred instead of enlarged: (612 - 72) / 2 = 270 and (792 - 36) / 2
       // = 378.
       info.width_d = {1, IN};
     },
     72, 36, 72, 36, 270, 378},
    {"PsRotated90FitsRotatedBox", "ps", 612, 792, [] { info.angle = 90; }, 468, 361.6363636363636,
     361.6363636363636, 468, 72, 215.1818181818182},
    {"PdfpageA4", "pdfpage", 100, 100,
     [] {
       // The narrower side limits the square: 595 - 144 = 451, centred vertically by (842 - 451) /
       // 2 = 195.5.
       info.paperwidth = 595;
       info.paperheight = 842;
     },
     451, 451, 451, 451, 72, 195.5},
    {"EpsRotate90", "eps", 100, 50, [] { info.angle = 90; }, 50, 100, 100, 50, 0, 0},
    {"PgmScale2", "pgm", 100, 50, [] { info.sx = info.sy = 2; }, 200, 100, 200, 100, 0, 0},
    {"PgmScaleIgnoresResolution", "pgm", 100, 50, [] { info.rx = info.ry = 300; }, 100, 50, 100, 50,
     0, 0},
    {"PgmWidth3in", "pgm", 100, 50,
     [] {
       info.width_d = {3, IN};
     },
     216, 108, 216, 108, 0, 0},
    {"PgmWidthNoUnitIsPixels", "pgm", 100, 50,
     [] {
       // The same missing unit that means inches for eps means pixels for pgm.
       info.width_d = {30, 0};
     },
     30, 15, 30, 15, 0, 0},
    {"EpsNegativeWidthMirrors", "eps", 100, 50,
     [] {
       info.width_d = {-100, 1};
       info.height_d = {50, 1};
     },
     100, 50, -100, 50, 0, 0},
    {"EpsNegativeWidthAloneMirrorsBoth", "eps", 100, 50,
     [] {
       // The derived height takes over the sign of the width, -100 * 50 / 100 = -50, while the box
       // stays positive.
       info.width_d = {-100, 1};
     },
     100, 50, -100, -50, 0, 0},
    {"EmptyBitmapIsOnePixel", "eps", 0, 0, [] {}, 1, 1, 1, 1, 0, 0},
    {"TightWithoutPathsKeepsBitmapBox", "eps", 30, 20, [] { info.tight = 1; }, 30, 20, 30, 20, 0,
     0},
};

// The cases share one global info, so defaults are restored before a case's setup runs; otherwise
// settings would carry over from the case before.
class Geometry : public testing::TestWithParam<geometry_case> {
protected:
  void SetUp() override { info_defaults(info); }
  void TearDown() override { lumaric_param_free(info.param); }
};

// Stores the backend in info before the calculation, since units and page defaults depend on it. A
// null plist means no curves. The lookup is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
imginfo_t compute(const char *backend_name, int w, int h, lumaric_path_t *plist) {
  const backend_t *b;
  EXPECT_EQ(0, backend_lookup(backend_name, &b));
  info.backend = b;
  imginfo_t im{};
  im.pixwidth = w;
  im.pixheight = h;
  calc_dimensions(&info, &im, plist);
  return im;
}

TEST_P(Geometry, Case) {
  const geometry_case &c = GetParam();
  c.setup();
  imginfo_t im = compute(c.backend, c.w, c.h, nullptr);
  EXPECT_NEAR(im.trans.bb[0], c.bb0, 1e-9);
  EXPECT_NEAR(im.trans.bb[1], c.bb1, 1e-9);
  EXPECT_NEAR(im.width, c.width, 1e-9);
  EXPECT_NEAR(im.height, c.height, 1e-9);
  EXPECT_NEAR(im.lmar, c.lmar, 1e-9);
  EXPECT_NEAR(im.bmar, c.bmar, 1e-9);
  // the placed bitmap rectangle stays inside the box
  for (lumaric_dpoint_t p : {lumaric_dpoint_t{0, 0},
                             {(double)im.pixwidth, 0},
                             {0, (double)im.pixheight},
                             {(double)im.pixwidth, (double)im.pixheight}}) {
    // Maps the bitmap corners through the finished transform, which also catches an origin not
    // moved along with a rotation or mirroring.
    lumaric_dpoint_t q = trans(p, &im.trans);
    EXPECT_GE(q.x, -1e-9);
    EXPECT_LE(q.x, im.trans.bb[0] + 1e-9);
    EXPECT_GE(q.y, -1e-9);
    EXPECT_LE(q.y, im.trans.bb[1] + 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<geometry_case> &i) {
                           return std::string(i.param.name);
                         });

class GeometryDetail : public testing::Test {
protected:
  void SetUp() override { info_defaults(info); }
  void TearDown() override { lumaric_param_free(info.param); }
};

TEST_F(GeometryDetail, DefaultsOfOtherBackendsAreZeroMargins) {
  imginfo_t im = compute("svg", 100, 50, nullptr);
  EXPECT_EQ(im.rmar, 0);
  EXPECT_EQ(im.tmar, 0);
  EXPECT_EQ(im.trans.scalex, 1);
  EXPECT_EQ(im.trans.scaley, 1);
}

// On a fixed page a far margin that was not given stays UNSET instead of becoming 0.
TEST_F(GeometryDetail, FixedPageKeepsGivenFarMargins) {
  info.rmar_d = {1, 0};
  imginfo_t im = compute("ps", 100, 50, nullptr);
  EXPECT_EQ(im.rmar, 72);
  EXPECT_EQ(im.tmar, UNSET);
}

// The bitmap's x axis turns to point up, so the origin moves right by the bitmap height, 50, to
// keep the box starting at 0. Thus (100, 0) lands on (50, 100).
TEST_F(GeometryDetail, Rotate90MovesOrigin) {
  info.angle = 90;
  imginfo_t im = compute("eps", 100, 50, nullptr);
  EXPECT_NEAR(im.trans.orig[0], 50, 1e-9);
  EXPECT_NEAR(im.trans.orig[1], 0, 1e-9);
  lumaric_dpoint_t q = trans({100, 0}, &im.trans);
  EXPECT_NEAR(q.x, 50, 1e-9);
  EXPECT_NEAR(q.y, 100, 1e-9);
}

TEST_F(GeometryDetail, NegativeWidthMovesOriginToFarSide) {
  info.width_d = {-100, 1};
  info.height_d = {50, 1};
  imginfo_t im = compute("eps", 100, 50, nullptr);
  // With x[0] = -1, bitmap x 0 maps to 100 and x 100 to 0.
  EXPECT_DOUBLE_EQ(im.trans.orig[0], 100);
  EXPECT_DOUBLE_EQ(im.trans.x[0], -1);
}

// A square of corners from (2, 3) to (12, 8) in a 40 by 20 bitmap.
struct square_path {
  int32_t tags[4] = {TAG_CORNER, TAG_CORNER, TAG_CORNER, TAG_CORNER};
  // A corner segment uses its second point as the vertex and its third as the end; the first stays
  // (0, 0) and must not count towards a tight box.
  lumaric_dpoint_t c[4][3] = {{{0, 0}, {2, 3}, {12, 3}},
                              {{0, 0}, {12, 3}, {12, 8}},
                              {{0, 0}, {12, 8}, {2, 8}},
                              {{0, 0}, {2, 8}, {2, 3}}};
  lumaric_path_t path{};
  // The curve points into this object's own arrays, so the path is valid just while the object
  // lives, and a copy would still point into the original.
  square_path() {
    path.curve.n = 4;
    path.curve.tag = tags;
    path.curve.c = c;
  }
};

TEST_F(GeometryDetail, TightShrinksBoxToCurves) {
  square_path sq;
  info.tight = 1;
  imginfo_t im = compute("eps", 40, 20, &sq.path);
  // 12 - 2 = 10 and 8 - 3 = 5; counting the unused (0, 0) points would give 12 by 8.
  EXPECT_DOUBLE_EQ(im.trans.bb[0], 10);
  EXPECT_DOUBLE_EQ(im.trans.bb[1], 5);
  EXPECT_DOUBLE_EQ(im.width, 10);
  EXPECT_DOUBLE_EQ(im.height, 5);
  lumaric_dpoint_t q = trans({2, 3}, &im.trans);
  EXPECT_DOUBLE_EQ(q.x, 0);
  EXPECT_DOUBLE_EQ(q.y, 0);
}

TEST_F(GeometryDetail, TightAfterRotationHugsRotatedCurves) {
  square_path sq;
  info.tight = 1;
  info.angle = 45;
  info.width_d = {20, 1}; // twice the tight width
  imginfo_t im = compute("eps", 40, 20, &sq.path);
  // the 20 by 10 placed rectangle turned by 45 degrees
  double e = 30 / std::sqrt(2.0);
  // Sine and cosine are equal at 45 degrees, so both sides are (20 + 10) / sqrt(2), about 21.21.
  EXPECT_NEAR(im.trans.bb[0], e, 1e-9);
  EXPECT_NEAR(im.trans.bb[1], e, 1e-9);
  double lo = 1e9;
  for (auto p : {lumaric_dpoint_t{2, 3}, {12, 3}, {12, 8}, {2, 8}})
    lo = std::min(lo, trans(p, &im.trans).x);
  EXPECT_NEAR(lo, 0, 1e-9);
}

} // namespace
