// The committed malformed inputs (tests/fixtures/malformed/, remade by the
// script there) through both programs: each file's messages and exit status,
// read from standard input; lumaric reading colour for colour layers gives
// the same.  PNG, JPEG and TIFF errors carry the texts of the
// system's image libraries.  Lying sizes must also end quickly, which the
// test's own time shows; a file added there without a row here fails.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::run_result;

const std::string DIR = std::string(FIXTURES_DIR) + "/malformed/";

const std::string PREMATURE_L = "lumaric: warning: stdin: premature end of file\n";
const std::string PREMATURE_G = "greyfold: stdin: warning: premature end of file\n";

std::string format_error(const char *prog, const std::string &text) {
  return std::string(prog) + ": stdin: file format error: " + text + "\n";
}

struct malformed_case {
  const char *file;
  int lumaric_status;
  std::string lumaric_err;
  int greyfold_status;
  std::string greyfold_err;
  int colour_status = -1; // with --colors, when not lumaric's
  std::string colour_err = {};
};

// Both programs give the same format error.
malformed_case both(const char *file, const std::string &text) {
  return {file, 2, format_error("lumaric", text), 2, format_error("greyfold", text)};
}
// Both read the image, warning that its end is missing.
malformed_case premature(const char *file) { return {file, 0, PREMATURE_L, 0, PREMATURE_G}; }

const std::string LIMIT_100000 = "image of 100000 x 100000 pixels exceeds --max-pixels 2500000000";
const std::string NOT_RECOGNIZED = ": stdin: file format not recognized\n" MSG_FORMATS;

const std::string LIMIT_70000 = "image of 70000 x 70000 pixels exceeds --max-pixels 2500000000";
const std::string SHORT_STRIP = "tiff: Read error on strip 0; got 10 bytes, expected 64";
const std::string STRIP_WARNING = ": stdin: warning: tiff: Bogus \"StripByteCounts\" field, "
                                  "ignoring and calculating from imagelength\n";
const std::string STRIP_WARNING_L = "lumaric" + STRIP_WARNING;
const std::string STRIP_WARNING_G = "greyfold" + STRIP_WARNING;

const malformed_case cases[] = {
    {"empty.pbm", 2, "lumaric: stdin: empty file\n", 2, "greyfold: stdin: empty file\n"},
    {"only_comment.pbm", 2, "lumaric: stdin: empty file\n", 2, "greyfold: stdin: empty file\n"},
    {"unknown_signature.pnm", 2, "lumaric" + NOT_RECOGNIZED, 2, "greyfold" + NOT_RECOGNIZED},
    both("p1_missing_height.pbm", "invalid pbm file"),
    both("p1_width_overflow.pbm", "invalid pbm file"),
    premature("p4_truncated_row.pbm"),
    both("p4_no_byte_after_height.pbm", "invalid pbm file"),
    // a claim of 2^31-1 pixels whose data ends at once: a blank page, no
    // raster; too large for colour tracing, which says so at once
    {"p4_lying_width.pbm", 0, PREMATURE_L, 2, PREMATURE_G + "greyfold: stdin: no pixel data\n", 2,
     format_error("lumaric", "image of 2147483647 x 1 pixels is too large for colour tracing "
                             "(at most 268435456)")},
    both("p4_lying_height.pbm", "image of 8 x 2147483647 pixels exceeds --max-pixels 2500000000"),
    // no pixels, no data needed: traced at once; greyfold cannot double the height
    {"p4_zero_width_huge_height.pbm", 0, "", 2, "greyfold: stdin: Cannot allocate memory\n"},
    both("p2_maxval_zero.pgm", "invalid pgm file"),
    // an overflowing sample ends the image; greyfold reads on and finds junk
    {"p2_sample_overflow.pgm", 0, PREMATURE_L, 0,
     PREMATURE_G + "greyfold: stdin: warning: junk at end of file\n"},
    both("p5_lying_size.pgm", LIMIT_100000),
    premature("p5_16bit_cut_sample.pgm"),
    both("p6_maxval_overflow.ppm", "invalid ppm file"),
    premature("p3_truncated.ppm"),
    {"p5_junk_after_image.pgm", 0, "", 0, "greyfold: stdin: warning: junk at end of file\n"},
    both("bmp_truncated_header.bmp", "invalid bmp file"),
    both("bmp_info_size_52.bmp", "invalid bmp file"),
    both("bmp_planes_2.bmp", "cannot handle bmp planes"),
    both("bmp_16bit.bmp", "cannot handle bmp 16-bit coding"),
    both("bmp_16bit_masks.bmp", "invalid bmp file"),
    both("bmp_bits_33.bmp", "invalid bmp file"),
    both("bmp_comp_4.bmp", "invalid bmp file"),
    both("bmp_masks_short_header.bmp", "invalid bmp file"),
    // only the bitmap reader refuses a zero colour mask
    {"bmp_zero_mask.bmp", 2, format_error("lumaric", "invalid bmp file"), 0, ""},
    both("bmp_negative_width.bmp", "invalid bmp file"),
    both("bmp_smallest_height.bmp", "invalid bmp file"),
    both("bmp_palette_truncated.bmp", "invalid bmp file"),
    both("bmp_palette_huge_count.bmp", "invalid bmp file"),
    {"bmp_palette_short_3_entries.bmp", 0, "", 0, ""},
    premature("bmp_row_truncated.bmp"),
    both("bmp_padding_missing.bmp", "invalid bmp file"),
    both("bmp_lying_size.bmp", LIMIT_100000),
    premature("bmp_rle8_overrun.bmp"),
    {"bmp_rle4_absolute_overrun.bmp", 0, "", 0, ""},
    premature("bmp_rle8_nothing_placed.bmp"),
    both("bmp_rle_wrong_depth.bmp", "invalid bmp file"),
    {"bmp_filesize_beyond_end.bmp", 0, "", 0, ""},
    both("png_lying_size.png", "image of 60000 x 60000 pixels exceeds --max-pixels 2500000000"),
    both("png_truncated.png", "png: file truncated"),
    both("png_bad_crc.png", "png: IDAT: CRC error"),
    // the rows that arrived; greyfold reads on and finds the chunks after them
    {"png_rows_missing.png", 0, PREMATURE_L, 0,
     PREMATURE_G + "greyfold: stdin: warning: junk at end of file\n"},
    {"png_bad_signature.png", 2, "lumaric" + NOT_RECOGNIZED, 2, "greyfold" + NOT_RECOGNIZED},
    both("jpeg_lying_size.jpg", "image of 60000 x 60000 pixels exceeds --max-pixels 2500000000"),
    both("jpeg_truncated.jpg", "jpeg: Premature end of input file"),
    both("jpeg_no_frame.jpg", "jpeg: JPEG datastream contains no image"),
    // the library warns about the strip sizes before the size is refused
    {"tiff_lying_size.tif", 2, STRIP_WARNING_L + format_error("lumaric", LIMIT_70000), 2,
     STRIP_WARNING_G + format_error("greyfold", LIMIT_70000)},
    {"tiff_strip_short.tif", 2, STRIP_WARNING_L + format_error("lumaric", SHORT_STRIP), 2,
     STRIP_WARNING_G + format_error("greyfold", SHORT_STRIP)},
    both("tiff_no_directory.tif", "tiff: Can not read TIFF directory count"),
};

class MalformedInput : public ::testing::TestWithParam<malformed_case> {};

TEST_P(MalformedInput, MessagesAndStatusOfBothPrograms) {
  const malformed_case &c = GetParam();
  std::string bytes = read_file(DIR + c.file);
  run_result l = run({LUMARIC_BIN}, bytes);
  EXPECT_EQ(l.status, c.lumaric_status) << c.file;
  EXPECT_EQ(l.err, c.lumaric_err) << c.file;
  run_result colour = run({LUMARIC_BIN, "--colors", "8"}, bytes);
  const bool own = c.colour_status >= 0;
  EXPECT_EQ(colour.status, own ? c.colour_status : c.lumaric_status) << c.file << " in colour";
  EXPECT_EQ(colour.err, own ? c.colour_err : c.lumaric_err) << c.file << " in colour";
  run_result g = run({GREYFOLD_BIN}, bytes);
  EXPECT_EQ(g.status, c.greyfold_status) << c.file;
  EXPECT_EQ(g.err, c.greyfold_err) << c.file;
  // a failed run writes nothing to standard output
  if (c.lumaric_status) {
    EXPECT_EQ(l.out, "") << c.file;
  }
  if (c.greyfold_status) {
    EXPECT_EQ(g.out, "") << c.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedInput, ::testing::ValuesIn(cases), [](const auto &p) {
  std::string name = p.param.file;
  for (char &ch : name)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return name;
});

TEST(MalformedInputs, EveryFileHasItsRow) {
  std::set<std::string> listed;
  for (const malformed_case &c : cases) listed.insert(c.file);
  for (const std::string &name : testsupport::dir_entries(DIR))
    if (name != "make_malformed.py") {
      EXPECT_TRUE(listed.count(name)) << name << " has no row";
    }
}

// The pixel limit can be lowered and raised from both command lines, and an
// argument that is no positive integer is refused.
TEST(MaxPixels, OptionOfBothPrograms) {
  const std::string p4 = std::string("P4\n16 2\n") + std::string(4, '\x0f');
  struct {
    std::string program, limit;
    int status;
    std::string err;
  } rows[] = {
      {LUMARIC_BIN, "31", 2,
       format_error("lumaric", "image of 16 x 2 pixels exceeds --max-pixels 31")},
      {LUMARIC_BIN, "32", 0, ""},
      {GREYFOLD_BIN, "31", 2,
       format_error("greyfold", "image of 16 x 2 pixels exceeds --max-pixels 31")},
      {GREYFOLD_BIN, "32", 0, ""},
      {LUMARIC_BIN, "0", 1, "lumaric: invalid pixel limit -- 0\n"},
      {LUMARIC_BIN, "-5", 1, "lumaric: invalid pixel limit -- -5\n"},
      {GREYFOLD_BIN, "12x", 1, "greyfold: invalid pixel limit -- 12x\n"},
      {GREYFOLD_BIN, "99999999999999999999", 1,
       "greyfold: invalid pixel limit -- 99999999999999999999\n"},
  };
  for (const auto &row : rows) {
    run_result r = run({row.program, "--max-pixels", row.limit}, p4);
    EXPECT_EQ(r.status, row.status) << row.program << " " << row.limit;
    EXPECT_EQ(r.err, row.err) << row.program << " " << row.limit;
  }
  // raised, a claim beyond the default reads as far as its data goes
  run_result r =
      run({LUMARIC_BIN, "--max-pixels", "20000000000"}, read_file(DIR + "p5_lying_size.pgm"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, PREMATURE_L);
}

// The pgm backend writes no canvas for an image without pixel data: one
// whose data ended at once, or one of no pixels.  An image with some data
// is rendered.
TEST(PgmBackend, NoCanvasWithoutPixelData) {
  for (const char *file : {"p4_lying_width.pbm", "p4_zero_width_huge_height.pbm"}) {
    run_result r = run({LUMARIC_BIN, "-b", "pgm"}, read_file(DIR + file));
    EXPECT_EQ(r.status, 2) << file;
    std::string want = std::string(file) == "p4_lying_width.pbm" ? PREMATURE_L : "";
    EXPECT_EQ(r.err, want + "lumaric: stdin: no pixel data for a pgm page\n") << file;
    EXPECT_EQ(r.out, "") << file;
  }
  run_result r = run({LUMARIC_BIN, "-b", "pgm"}, read_file(DIR + "p4_truncated_row.pbm"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 3), "P5\n");
}

} // namespace
