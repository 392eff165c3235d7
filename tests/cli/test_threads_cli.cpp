// Purpose: the thread count never changes a result.  Every backend, and the
// option sets that take other ways through fitting and writing, give the
// same bytes with -j 1, -j 2 and -j 7 on a page of text, a logo-like
// drawing, noise, and thousands of nested holes, under every turn policy;
// colour layers on a colour picture too; the progress bars draw the same;
// greyfold writes the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    {"PdfFastCompressOpaque", {"-b", "pdf", "--fast-compress", "--fillcolor", "#ffcc00"}},
    {"PdfpageCenterlineFastCompress", {"-b", "pdfpage", "--centerline", "--fast-compress"}},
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

// With --progress a page is written as it is traced, its content not made
// apart beforehand; cut into several streams under --fast-compress, it is
// the same file.
TEST(ThreadIdentity, FastCompressedPdfSameBytesWithProgress) {
  const std::string &page = pictures()[0].pbm;
  for (const char *j : {"1", "7"}) {
    run_result plain = lumaric({"-b", "pdf", "--fast-compress", "-j", j}, page);
    run_result shown = lumaric({"-b", "pdf", "--fast-compress", "--progress", "-j", j}, page);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(plain.out.find("/Contents["), std::string::npos) << "one content stream";
    EXPECT_TRUE(shown.out == plain.out) << "-j " << j << " differs";
  }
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

// The rows of a raw PBM as '#' (black) and '.' (white), as
// tiff_from_pictures reads them.
std::vector<std::string> rows_of(const std::string &pbm) {
  int w = 0, h = 0, n = 0;
  std::sscanf(pbm.c_str(), "P4 %d %d%n", &w, &h, &n);
  std::vector<std::string> rows((size_t)h, std::string((size_t)w, '.'));
  const size_t scan = ((size_t)w + 7) / 8, start = (size_t)n + 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if ((unsigned char)pbm[start + (size_t)y * scan + (size_t)x / 8] & (0x80 >> (x % 8)))
        rows[(size_t)y][(size_t)x] = '#';
  return rows;
}

// Several pages in one file: every page of the text, the drawing, the
// noise and the nested holes, traced several at a time and written in
// order, from images one after another on a pipe and from the directories
// of one TIFF.
TEST(ThreadIdentity, MultiPageSameBytesForEveryThreadCount) {
  std::string pages;
  std::vector<std::vector<std::string>> tiff_pages;
  for (const picture &pic : pictures()) {
    pages += pic.pbm;
    tiff_pages.push_back(rows_of(pic.pbm));
  }
  const std::string tiff = testsupport::tiff_from_pictures(tiff_pages, 64);
  const std::vector<std::vector<std::string>> option_sets = {{"-b", "pdf"},
                                                             {"-b", "pdfpage", "-A", "90"},
                                                             {"-b", "pdf", "--fast-compress"},
                                                             {"-b", "pdf", "-c"},
                                                             {"-b", "pdf", "--centerline"},
                                                             {"-b", "pdf", "--colors", "4"},
                                                             {"-b", "ps"},
                                                             {"-b", "ps", "-3"},
                                                             {"-b", "ps", "-c", "-q"},
                                                             {"-b", "postscript", "--tight"},
                                                             {"-b", "pgm"}};
  for (const auto &opts : option_sets) {
    SCOPED_TRACE(opts[1] + " " + opts.back());
    expect_same_bytes(opts, pages);
    expect_same_bytes(opts, tiff);
  }
}

// Pages whose images are large enough to be traced alone on every thread,
// between small ones traced several at a time: the same bytes, in order,
// and the warning of a cut page after the pages before it.
TEST(ThreadIdentity, LargePagesBetweenSmallOnesSameBytes) {
  // 3000 x 2900 pixels, over a MiB of bitmap: rings of several sizes
  const std::string large = pbm_of(3000, 2900, [](int x, int y) {
    int cx = x % 500 - 250, cy = y % 500 - 250, r = 60 + (x / 500 * 7 + y / 500 * 11) % 150;
    int d2 = cx * cx + cy * cy;
    return d2 < r * r && d2 >= (r - 25) * (r - 25);
  });
  const std::string &text = pictures()[0].pbm, &drawing = pictures()[1].pbm;
  const std::string cut = drawing.substr(0, drawing.size() / 2);
  const std::string input = text + large + drawing + large + large + text + cut;
  for (const std::vector<std::string> &opts : std::vector<std::vector<std::string>>{
           {"-b", "pdf"}, {"-b", "ps"}, {"-b", "pdf", "--fast-compress"}}) {
    SCOPED_TRACE(opts.back());
    expect_same_bytes(opts, input);
    std::vector<std::string> args = opts;
    args.insert(args.end(), {"-j", "7"});
    run_result windowed = lumaric(args, input);
    args.push_back("--progress"); // one page after another
    run_result alone = lumaric(args, input);
    EXPECT_TRUE(windowed.out == alone.out);
    EXPECT_NE(windowed.err, "");
    EXPECT_NE(alone.err.find(windowed.err), std::string::npos) << windowed.err;
  }
}

// A page that fails in the middle of a stream stops it as on one thread:
// the same message, status and bytes before it, and no warning of a page
// read ahead of the failure.
TEST(ThreadIdentity, FailingPageStopsAsOnOneThread) {
  const std::string &text = pictures()[0].pbm, &drawing = pictures()[1].pbm;
  const std::string cut = drawing.substr(0, drawing.size() / 2); // warns, then ends the stream
  struct failing_case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    const char *err; // the messages, the same on every thread count
    int status;
  } cases[] = {
      {"pgm page without pixels",
       {"-b", "pgm"},
       text + "P4\n0 0\n" + cut + drawing,
       "lumaric: stdin: no pixel data for a pgm page\n",
       2},
      {"image refused after two pages",
       {"-b", "pdf", "--max-pixels", "2000000"},
       text + drawing + "P4\n100000 100000\n" + text,
       "lumaric: stdin: file format error: image of 100000 x 100000 pixels exceeds --max-pixels "
       "2000000\n",
       2},
      {"image whose rows run into the next", {"-b", "ps"}, text + cut + drawing, nullptr, 0},
  };
  for (const failing_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-j", "1"});
    run_result one = lumaric(args, c.input);
    EXPECT_EQ(one.status, c.status);
    if (c.err) {
      EXPECT_EQ(one.err, c.err);
    }
    EXPECT_NE(one.err, "");
    ASSERT_GT(one.out.size(), 1000u);
    for (const char *j : {"2", "7"}) {
      args.back() = j;
      run_result r = lumaric(args, c.input);
      EXPECT_EQ(r.status, one.status) << "-j " << j;
      EXPECT_EQ(r.err, one.err) << "-j " << j;
      EXPECT_TRUE(r.out == one.out) << "-j " << j << " differs";
    }
  }
}

// Several input files into one output: their pages in one window, the
// same file on every thread count; an input that cannot be opened stops
// the run after the pages before it, with the same message.
TEST(ThreadIdentity, SeveralFilesIntoOneOutput) {
  const std::string dir = testsupport::temp_dir();
  std::vector<std::string> files;
  for (const picture &pic : pictures()) {
    files.push_back(dir + "/" + std::to_string(files.size()) + ".pbm");
    testsupport::write_file(files.back(), pic.pbm);
  }
  std::vector<std::string> missing = files;
  missing.insert(missing.begin() + 2, dir + "/none.pbm");
  const struct {
    std::vector<std::string> args;
    const std::vector<std::string> &inputs;
    int status;
  } cases[] = {{{"-b", "pdf"}, files, 0},
               {{"-b", "ps", "-3"}, files, 0},
               {{"-b", "pgm"}, files, 0},
               {{"-b", "pdf"}, missing, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[1] + (c.status ? " with a missing input" : ""));
    auto run_with = [&](const char *j) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-j", j, "-o", dir + "/out"});
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      run_result r = lumaric(args, "");
      r.out = testsupport::read_file(dir + "/out");
      return r;
    };
    run_result one = run_with("1");
    EXPECT_EQ(one.status, c.status) << one.err;
    EXPECT_EQ(one.err.empty(), c.status == 0) << one.err;
    ASSERT_GT(one.out.size(), 1000u);
    for (const char *j : {"2", "7"}) {
      run_result r = run_with(j);
      EXPECT_EQ(r.status, one.status) << "-j " << j;
      EXPECT_EQ(r.err, one.err) << "-j " << j;
      EXPECT_TRUE(r.out == one.out) << "-j " << j << " differs";
    }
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
      {"-b", "pgm", "--colors", "8", "-t", "3"},
      {"-b", "pdfpage", "--colors", "6", "-t", "0", "--region-colors"},
      {"-b", "pdf", "--colors", "24", "-t", "0", "--region-colors", "--fast-compress"}};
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
