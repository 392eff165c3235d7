// Purpose: the thread count never changes a result.  Every backend, and the
// option sets that take other ways through fitting and writing, give the
// same bytes with -j 1, -j 2 and -j 7 on a page of text, a logo-like
// drawing, noise, and thousands of nested holes, under every turn policy;
// colour layers on a colour picture too; the progress bars draw the same;
// greyfold writes the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "test_support.h"

namespace {

using testsupport::run_result;

// Raw PBM of a bitmap, which is released.
std::string pbm_of(lumaric_bitmap_t *bm) {
  std::string s = testsupport::pbm_bytes(bm);
  bm_free(bm);
  return s;
}

// Raw PBM of a w by h picture, black where black(x, y) holds (y down).
template <class F> std::string pbm_of(int w, int h, F black) {
  return pbm_of(testsupport::bitmap_from_fn(w, h, black));
}

using testsupport::hash2;

// Lines of letter-like glyphs 12 pixels high: rings (o), stems (l), arches
// (n) and rings with an open bar (e), with word gaps.
std::string text_page() {
  return pbm_of(900, 1100, [](int x, int y) {
    int line = y / 22, col = x / 11, gy = y % 22 - 5, gx = x % 11 - 1;
    if (gy < 0 || gy >= 12 || gx < 0 || gx >= 9 || x < 40 || x > 860 || line > 46) return false;
    uint32_t h = hash2(line, col);
    if (h % 7 == 0) return false; // a word gap
    double dx = gx - 4, dy = gy - 6, d2 = dx * dx + dy * dy;
    switch (h % 4) {
    case 0: // o
      return d2 < 20 && d2 >= 6;
    case 1: // l
      return gx >= 3 && gx <= 5;
    case 2: // n
      return gx <= 1 || gx >= 7 || gy <= 2;
    default: // e
      return (d2 < 20 && d2 >= 6 && !(dy > 0 && dx > 1)) || (gy == 6 && gx >= 1 && gx <= 7);
    }
  });
}

// A drawing of big smooth shapes: a ring with an island, a frame with a
// hole, a slanted bar, discs.
std::string drawing() {
  return pbm_of(1000, 700, [](int x, int y) {
    auto in_disc = [&](double cx, double cy, double r) {
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
    };
    if (in_disc(220, 250, 190) && !in_disc(220, 250, 120)) return true;
    if (in_disc(220, 250, 50)) return true;
    bool frame = x > 480 && x < 950 && y > 60 && y < 400;
    bool hole = x > 540 && x < 890 && y > 120 && y < 340;
    if (frame && !hole) return true;
    if (in_disc(715, 230, 70) && !in_disc(715, 230, 30)) return true;
    if (std::abs(y - 520 - (x - 500) / 4) < 18 && x > 60 && x < 940) return true;
    return in_disc(800, 620, 60) || in_disc(150, 600, 45);
  });
}

// 360 by 300 pixels of noise; 60 by 40 cells of nested rings (14400 paths).
std::string noise() { return pbm_of(testsupport::noise_bitmap(360, 300, 47)); }
std::string nested_holes() { return pbm_of(testsupport::nested_rings_bitmap(60, 40)); }

run_result lumaric(const std::vector<std::string> &args, const std::string &in) {
  std::vector<std::string> argv = {LUMARIC_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, in);
}

struct identity_case {
  const char *name;
  std::vector<std::string> args; // besides -j and the input on stdin
};

const identity_case identity_cases[] = {
    {"Svg", {"-b", "svg"}},
    {"SvgGroupedTight", {"-b", "svg", "--group", "--tight"}},
    {"SvgFlatLongcurve", {"-b", "svg", "--flat", "-n"}},
    {"Pdf", {"-b", "pdf"}},
    {"Pdfpage", {"-b", "pdfpage", "-A", "30"}},
    {"PdfFastCompress", {"-b", "pdf", "--fast-compress"}},
    {"Eps", {"-b", "eps"}},
    {"EpsLongcoding", {"-b", "eps", "-q", "-c"}},
    {"EpsDebugDrawing", {"-b", "eps", "-d", "3", "-c"}},
    {"PostscriptLevel3", {"-b", "ps", "-3"}},
    {"Dxf", {"-b", "dxf"}},
    {"Geojson", {"-b", "geojson"}},
    {"Pgm", {"-b", "pgm"}},
    {"Gimppath", {"-b", "gimppath"}},
    {"Xfig", {"-b", "xfig"}},
    {"CornersOnly", {"-b", "svg", "-a", "0"}},
    {"LooseJoining", {"-b", "svg", "-O", "1.5", "-z", "random", "-t", "0"}},
    {"TurnBlack", {"-b", "svg", "-z", "black", "-t", "0"}},
    {"TurnWhite", {"-b", "svg", "-z", "white", "-t", "0"}},
    {"TurnLeft", {"-b", "svg", "-z", "left", "-t", "0"}},
    {"TurnRight", {"-b", "svg", "-z", "right", "-t", "0"}},
    {"TurnMajority", {"-b", "svg", "-z", "majority", "-t", "0"}},
    {"TurnMinorityNoSpecks", {"-b", "svg", "-z", "minority", "-t", "0"}},
    {"CenterlineSvg", {"-b", "svg", "--centerline"}},
    {"CenterlineGeojsonCorners", {"-b", "geojson", "--centerline", "-a", "0"}},
};

struct picture {
  const char *name;
  std::string pbm;
};

const std::vector<picture> &pictures() {
  static const std::vector<picture> p = {{"text page", text_page()},
                                         {"drawing", drawing()},
                                         {"noise", noise()},
                                         {"nested holes", nested_holes()}};
  return p;
}

class ThreadIdentity : public testing::TestWithParam<identity_case> {};

TEST_P(ThreadIdentity, SameBytesForEveryThreadCount) {
  const identity_case &c = GetParam();
  for (const picture &pic : pictures()) {
    SCOPED_TRACE(pic.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-j", "1"});
    run_result one = lumaric(args, pic.pbm);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.out.size(), 1000u);
    for (const char *j : {"2", "7"}) {
      args.back() = j;
      run_result r = lumaric(args, pic.pbm);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == one.out) << "-j " << j << " differs";
      EXPECT_EQ(r.err, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadIdentity, testing::ValuesIn(identity_cases),
                         [](const testing::TestParamInfo<identity_case> &i) {
                           return std::string(i.param.name);
                         });

// The percentages of a vt100 bar, in the order drawn: each drawing ends
// with ESC [G, its percentage follows the bar's closing "| ".
std::vector<int> percentages(const std::string &err) {
  std::vector<int> p;
  size_t start = 0;
  for (size_t end = err.find("\x1b[G"); end != std::string::npos;
       start = end + 3, end = err.find("\x1b[G", start)) {
    std::string drawing = err.substr(start, end - start);
    p.push_back(std::atoi(drawing.c_str() + drawing.rfind("| ") + 2));
  }
  return p;
}

TEST(ThreadProgress, BarsDrawTheSameAndOnlyForwards) {
  const std::string &page = pictures()[0].pbm;
  for (const char *tty : {"vt100", "dumb"}) {
    SCOPED_TRACE(tty);
    run_result one = lumaric({"-s", "--progress", "--tty", tty, "-j", "1"}, page);
    ASSERT_EQ(one.status, 0);
    for (const char *j : {"2", "7", "0"}) {
      run_result r = lumaric({"-s", "--progress", "--tty", tty, "-j", j}, page);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, one.err) << "-j " << j;
      EXPECT_EQ(r.out, one.out) << "-j " << j;
    }
  }
  std::vector<int> p = percentages(lumaric({"-s", "--progress", "-j", "7"}, page).err);
  ASSERT_GT(p.size(), 20u);
  for (size_t i = 1; i < p.size(); i++) EXPECT_LE(p[i - 1], p[i]) << i;
  EXPECT_EQ(p.back(), 100);
}

// A grey picture: shading with dark strokes, as a PGM.
std::string grey_picture() {
  const int w = 300, h = 220;
  std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int v = 120 + (x * 3 + y * 2) % 110;
      if ((x / 5) % 13 == 0 || (y / 4) % 17 == 0 || hash2(x, y) % 50 == 0) v = 30;
      s += char(v);
    }
  return s;
}

// A colour picture: gradients with texture, and flat shapes over them, as
// a PPM.
std::string colour_picture() {
  const int w = 320, h = 240;
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = (x * 7 + y * 13) % 256;
      if ((x - 100) * (x - 100) + (y - 120) * (y - 120) < 60 * 60) r = 230, g = 20, b = 30;
      if (x > 180 && x < 290 && y > 40 && y < 110 && hash2(x / 9, y / 9) % 3 != 0) r = g = b = 250;
      s += char(r);
      s += char(g);
      s += char(b);
    }
  return s;
}

// The output of lumaric with opts on input is the same with -j 1, 2 and 7.
void expect_same_bytes(const std::vector<std::string> &opts, const std::string &input) {
  std::vector<std::string> args = opts;
  args.insert(args.end(), {"-j", "1"});
  run_result one = lumaric(args, input);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_GT(one.out.size(), 1000u);
  for (const char *j : {"2", "7"}) {
    args.back() = j;
    run_result r = lumaric(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == one.out) << "-j " << j << " differs";
  }
}

// Several pages in one file: every page of the text, the drawing, the
// noise and the nested holes, each compressed while the next is traced.
TEST(ThreadIdentity, MultiPageSameBytesForEveryThreadCount) {
  std::string pages;
  for (const picture &pic : pictures()) pages += pic.pbm;
  const std::vector<std::vector<std::string>> option_sets = {{"-b", "pdf"},
                                                             {"-b", "pdfpage", "-A", "90"},
                                                             {"-b", "pdf", "--fast-compress"},
                                                             {"-b", "pdf", "-c"},
                                                             {"-b", "ps"},
                                                             {"-b", "ps", "-3"},
                                                             {"-b", "pgm"}};
  for (const auto &opts : option_sets) {
    SCOPED_TRACE(opts.back());
    expect_same_bytes(opts, pages);
  }
}

TEST(ThreadIdentity, ColourLayersSameBytesForEveryThreadCount) {
  const std::string ppm = colour_picture();
  const std::vector<std::vector<std::string>> option_sets = {
      {"-b", "svg", "--colors", "32"},
      {"-b", "pdf", "--colors", "8", "--cutout"},
      {"-b", "eps", "--palette", "#000000,#ffffff,#e61e1e,#1e64c8"},
      {"-b", "dxf", "--colors", "12", "--region-colors"},
      {"-b", "xfig", "--colors", "6"},
      {"-b", "geojson", "--colors", "10", "--region-colors"},
      {"-b", "svg", "--colors", "16", "--opaque", "--group"},
      {"-b", "svg", "--colors", "12", "-t", "0"},
      {"-b", "svg", "--colors", "20", "-t", "40", "--cutout"},
      {"-b", "ps", "--colors", "5", "-t", "9"},
      {"-b", "pgm", "--colors", "8", "-t", "3"}};
  for (const auto &opts : option_sets) {
    std::string name;
    for (const std::string &o : opts) name += o + " ";
    SCOPED_TRACE(name);
    expect_same_bytes(opts, ppm);
  }
}

TEST(ThreadIdentity, GreyfoldSameBytesForEveryThreadCount) {
  const std::string pgm = grey_picture();
  const std::vector<std::vector<std::string>> option_sets = {{},
                                                             {"-1"},
                                                             {"-g"},
                                                             {"-b", "3", "-s", "3"},
                                                             {"-s", "1"},
                                                             {"-i", "-g", "-s", "4", "-1"},
                                                             {"-n", "-b", "2", "-g", "-s", "1"}};
  for (const auto &opts : option_sets) {
    std::vector<std::string> argv = {GREYFOLD_BIN, "-j", "1"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    run_result one = testsupport::run(argv, pgm);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char *j : {"2", "7"}) {
      argv[2] = j;
      run_result r = testsupport::run(argv, pgm);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == one.out) << "-j " << j << " with option set " << opts.size();
    }
  }
}

} // namespace
