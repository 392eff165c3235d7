// Purpose: both programs on small PNG, JPEG and TIFF files, whole and
// damaged: a damaged file (cut short before any row, or a byte flipped
// where it matters) ends the run with status 2 and one line naming the
// format's error, a file cut short after some rows traces them with a
// warning, a library warning is one line and not fatal, and the intact
// files read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::run_result;

const std::string FIXTURES = FIXTURES_DIR;

struct damage_case {
  const char *name;
  const char *fixture;
  const char *format; // the error text's prefix
  std::vector<size_t> cuts;
  std::vector<size_t> flips;
  size_t second_page = SIZE_MAX;        // damage from here on leaves page 1 written
  std::vector<size_t> traced_cuts = {}; // cut after rows arrived: they are traced
};

const damage_case cases[] = {
    {"png", "drawing-rgb.png", "png", {8, 20, 40}, {16, 40, 100}, SIZE_MAX, {163, 326}},
    {"jpeg", "drawing-grey.jpg", "jpeg", {2, 50, 200}, {93, 95, 319}, SIZE_MAX, {600, 1183}},
    // The picture's strips, the directories and the second page.
    {"tiff", "drawing-2pages-g4.tif", "tiff", {6, 40, 100, 230, 300}, {4, 76, 92, 266}, 200},
};

struct damaged_copy {
  std::string what, data;
  bool first_page_whole;
};

// The damaged copies of a fixture, named for what was done.
std::vector<damaged_copy> damaged(const damage_case &c) {
  const std::string data = read_file(FIXTURES + "/" + c.fixture);
  std::vector<damaged_copy> out;
  for (size_t n : c.cuts)
    out.push_back({"cut at " + std::to_string(n), data.substr(0, n), n >= c.second_page});
  for (size_t i : c.flips) {
    std::string d = data;
    d[i] = (char)(d[i] ^ 0xff);
    out.push_back({"byte " + std::to_string(i) + " flipped", d, i >= c.second_page});
  }
  return out;
}

class Damaged : public testing::TestWithParam<damage_case> {};

TEST_P(Damaged, ExitTwoWithOneLine) {
  const damage_case &c = GetParam();
  ASSERT_FALSE(read_file(FIXTURES + "/" + c.fixture).empty());
  for (const auto &[what, data, first_page_whole] : damaged(c)) {
    for (const std::string prog : {"lumaric", "greyfold"}) {
      // ps: every page is read
      run_result r =
          prog == "lumaric" ? run({LUMARIC_BIN, "-b", "ps"}, data) : run({GREYFOLD_BIN}, data);
      const std::string head = prog + ": stdin: file format error: " + c.format + ": ";
      EXPECT_EQ(r.status, 2) << prog << ", " << what << ": " << r.err;
      EXPECT_EQ(r.err.rfind(head, 0), 0u) << prog << ", " << what << ": " << r.err;
      EXPECT_GT(r.err.size(), head.size() + 1) << what;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
      if (!first_page_whole) {
        // no page: the PostScript prolog is written before reading
        EXPECT_EQ(r.out.find(prog == "lumaric" ? "%%Page:" : "P4"), std::string::npos)
            << prog << ", " << what;
      }
    }
  }
}

// As a PNM file cut short: the rows that arrived are traced, with a warning,
// and the run succeeds.
TEST_P(Damaged, CutAfterRowsTracesThemWithAWarning) {
  const damage_case &c = GetParam();
  const std::string data = read_file(FIXTURES + "/" + c.fixture);
  for (size_t n : c.traced_cuts) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    run_result r = run({LUMARIC_BIN, "-b", "ps"}, data.substr(0, n));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "lumaric: warning: stdin: premature end of file\n");
    EXPECT_NE(r.out.find("%%Pages: 1\n"), std::string::npos);
    r = run({GREYFOLD_BIN}, data.substr(0, n));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "greyfold: stdin: warning: premature end of file\n");
    EXPECT_EQ(r.out.rfind("P4\n128 ", 0), 0u);
  }
}

// Named files: the derived output of a failed run is not left behind, even
// when a first page was already written.
TEST_P(Damaged, NoOutputFile) {
  const damage_case &c = GetParam();
  const std::string dir = testsupport::temp_dir();
  const std::string name = std::string("in.") + c.format;
  for (const auto &[what, data, first_page_whole] : damaged(c)) {
    testsupport::write_file(dir + "/" + name, data);
    EXPECT_EQ(run({LUMARIC_BIN, "-b", "ps", name}, "", dir).status, 2) << what;
    EXPECT_EQ(run({GREYFOLD_BIN, name}, "", dir).status, 2) << what;
    EXPECT_EQ(testsupport::dir_entries(dir), std::set<std::string>{name}) << what;
  }
  std::system(("rm -rf " + testsupport::shell_quote(dir)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, Damaged, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<damage_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(Readers, IntactFixturesReadInBothPrograms) {
  for (const auto &c : cases) {
    const std::string data = read_file(FIXTURES + "/" + c.fixture);
    run_result r = run({LUMARIC_BIN, "-b", "ps"}, data);
    EXPECT_EQ(r.status, 0) << c.fixture << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.fixture;
    // every directory of the TIFF is a page
    const std::string pages = c.format == std::string("tiff") ? "2" : "1";
    EXPECT_NE(r.out.find("%%Pages: " + pages + "\n"), std::string::npos) << c.fixture;
    r = run({GREYFOLD_BIN}, data);
    EXPECT_EQ(r.status, 0) << c.fixture << ": " << r.err;
    EXPECT_EQ(r.out.rfind("P4\n128 96\n", 0), 0u) << c.fixture;
  }
}

// A TIFF is read to the end of its stream: an image after it is not read,
// and that is told; a TIFF alone, or with padding after it, is not.
TEST(Readers, ImagesAfterATiffInAStreamAreTold) {
  const std::string tif = read_file(FIXTURES + "/drawing-2pages-g4.tif");
  const std::string png = read_file(FIXTURES + "/drawing-rgb.png");
  const std::string told =
      "lumaric: stdin: warning: tiff: the images after the TIFF in the same stream are not read\n";
  const std::pair<std::string, std::string> streams[] = {
      {tif + png, told}, {tif + tif, told}, {tif, ""}, {tif + std::string(4, '\0'), ""}};
  for (const auto &[data, err] : streams) {
    run_result r = run({LUMARIC_BIN, "-b", "ps"}, data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_NE(r.out.find("%%Pages: 2\n"), std::string::npos);
  }
}

// A damaged ancillary chunk of a PNG and damaged JPEG pixel data are told
// in one line each; the picture is still traced.
TEST(Readers, LibraryWarningIsOneLineAndNotFatal) {
  std::string png = read_file(FIXTURES + "/drawing-rgb.png");
  // a tEXt chunk with a wrong CRC, after the header chunk (8 + 25 bytes)
  const std::string text("\0\0\0\x05tEXtab\0cd\0\0\0\0", 17);
  png.insert(33, text);
  std::string jpeg = read_file(FIXTURES + "/drawing-grey.jpg");
  jpeg[400] = (char)(jpeg[400] ^ 0xff);
  const std::pair<std::string, std::string> inputs[] = {{png, "png: tEXt: CRC error"},
                                                        {jpeg, "jpeg: Corrupt JPEG data"}};
  for (const auto &[data, warning] : inputs) {
    run_result r = run({LUMARIC_BIN, "-b", "ps"}, data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("lumaric: stdin: warning: " + warning, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.out.find("%%Pages: 1\n"), std::string::npos);
  }
}

// A little-endian TIFF header claiming a w x h G4 picture with 4 bytes of data.
std::string g4_header(uint32_t w, uint32_t h) {
  const uint32_t entries[][3] = {
      {256 | 4 << 16, 1, w}, {257 | 4 << 16, 1, h}, {258 | 3 << 16, 1, 1}, {259 | 3 << 16, 1, 4},
      {262 | 3 << 16, 1, 0}, {273 | 4 << 16, 1, 8}, {278 | 4 << 16, 1, h}, {279 | 4 << 16, 1, 4}};
  std::string t("II*\0\x0c\0\0\0\0\0\0\0", 12);
  auto put = [&t](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) t += (char)(v >> (8 * i) & 0xff);
  };
  put(8, 2);
  for (const auto &e : entries) {
    put(e[0] & 0xffff, 2); // tag
    put(e[0] >> 16, 2);    // type
    put(e[1], 4);          // count
    put(e[2], 4);          // value
  }
  put(0, 4);
  return t;
}

TEST(Readers, SizeThatCannotBeHeldIsAFormatError) {
  // beyond the pixel limit, refused as such; past a raised limit, by memory
  run_result r = run({LUMARIC_BIN}, g4_header(2147483647, 2147483647));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: stdin: file format error: image of 2147483647 x 2147483647 pixels "
                   "exceeds --max-pixels 2500000000\n");
  r = run({LUMARIC_BIN, "--max-pixels", "9223372036854775807"}, g4_header(2147483647, 2147483647));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: stdin: file format error: tiff: image too large to hold\n");
}

// A claimed size is held only as far as the data fills it: a tiny file
// claiming 100000 x 100000 pixels fails on its data, not on memory.
TEST(Readers, LyingSizeFailsOnTheData) {
  run_result r = run({LUMARIC_BIN, "--max-pixels", "20000000000"}, g4_header(100000, 100000));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lumaric: stdin: file format error: tiff: "), std::string::npos) << r.err;
}

TEST(Readers, BackgroundOptionIsChecked) {
  for (const char *bad : {"white", "#12345", "#1234567", "#12345g"}) {
    run_result r = run({LUMARIC_BIN, "--background", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, std::string("lumaric: invalid color -- ") + bad + "\n");
    r = run({GREYFOLD_BIN, "--background", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, std::string("greyfold: invalid color -- ") + bad + "\n");
  }
}

// Faults that real files showed, one fixture each, alike in every mode of
// both programs: a palette PNG using an index beyond its palette (here
// index 1 of a one-entry palette) is a format error, not black; a TIFF
// whose directories loop back keeps the pages before the loop, with one
// warning (in the single-page backends too, which take page 1).
struct fault_case {
  const char *fixture;
  int status;
  const char *message; // after "prog: stdin: "
  int pages;           // of a multi-page output; 0: none
};

const fault_case faults[] = {
    {"palette-index-beyond-palette.png", 2, "file format error: png: palette index out of range\n",
     0},
    {"tiff-loop-to-itself.tif", 0,
     "warning: tiff: the directories loop back after page 1; the rest is ignored\n", 1},
    {"tiff-loop-to-first.tif", 0,
     "warning: tiff: the directories loop back after page 2; the rest is ignored\n", 2},
};

TEST(Readers, FaultsOfRealFilesInEveryMode) {
  auto count = [](const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  };
  struct mode_s {
    std::vector<std::string> argv;
    const char *page; // what each page of the output begins with
    bool multi;
  };
  const mode_s modes[] = {
      {{LUMARIC_BIN, "-b", "ps"}, "%%Page:", true},
      {{LUMARIC_BIN, "-b", "pgm"}, "P5\n", true},
      {{LUMARIC_BIN, "--colors", "4", "-b", "pdf"}, "/Type/Page/", true},
      {{LUMARIC_BIN, "-b", "svg"}, "<svg", false},
      {{LUMARIC_BIN, "--colors", "4", "-b", "svg"}, "<svg", false},
      {{GREYFOLD_BIN}, "P4\n", true},
      {{GREYFOLD_BIN, "-g"}, "P5\n", true},
  };
  for (const fault_case &f : faults) {
    const std::string data = read_file(FIXTURES + "/" + f.fixture);
    ASSERT_FALSE(data.empty()) << f.fixture;
    for (const mode_s &m : modes) {
      run_result r = run(m.argv, data);
      const std::string what = std::string(f.fixture) + ", " + m.argv[0] + " " + m.argv.back();
      const std::string prog = m.argv[0] == GREYFOLD_BIN ? "greyfold" : "lumaric";
      EXPECT_EQ(r.status, f.status) << what;
      EXPECT_EQ(r.err, prog + ": stdin: " + f.message) << what;
      EXPECT_EQ(count(r.out, m.page), f.pages == 0 ? 0 : m.multi ? f.pages : 1) << what;
    }
  }
}

} // namespace
