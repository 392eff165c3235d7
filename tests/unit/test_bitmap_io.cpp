// Tests of the bitmap reader and writer: result codes and error texts on
// crafted PNM and BMP bytes, stored pixels per format, orientation,
// several images in one stream, premature ends, PBM output bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_io.h"

using namespace std::string_literals;

namespace {

struct bm_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};
using bm_ptr = std::unique_ptr<lumaric_bitmap_t, bm_deleter>;

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A stream holding bytes, positioned at its start.
file_ptr open_bytes(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return file_ptr(f);
}

struct read_result {
  int r = 0;
  bm_ptr bm;
  std::string error; // bm_read_error after -2
};

read_result read_one(FILE *f, double threshold = 0.5) {
  read_result res;
  lumaric_bitmap_t *bm = nullptr;
  bm_read_error = nullptr;
  res.r = bm_read(f, threshold, &bm);
  if (res.r == 0 || res.r == 1) res.bm.reset(bm);
  else EXPECT_EQ(bm, nullptr);
  if (bm_read_error) res.error = bm_read_error;
  return res;
}

read_result read_bytes(const std::string &bytes, double threshold = 0.5) {
  file_ptr f = open_bytes(bytes);
  return read_one(f.get(), threshold);
}

// The picture of a bitmap, top row first: '#' black, '.' white.
std::vector<std::string> picture(const lumaric_bitmap_t *bm) {
  std::vector<std::string> rows;
  for (int y = bm->h - 1; y >= 0; y--) {
    std::string row;
    for (int x = 0; x < bm->w; x++) row += bm_get_pixel(bm, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// ---- PNM ----------------------------------------------------------------

struct pnm_case {
  const char *name;
  std::string bytes;
  double threshold;
  int r;
  std::vector<std::string> pic; // top row first
};

class PnmPixels : public testing::TestWithParam<pnm_case> {};

TEST_P(PnmPixels, StoredPixels) {
  const pnm_case &k = GetParam();
  read_result res = read_bytes(k.bytes, k.threshold);
  ASSERT_EQ(res.r, k.r);
  EXPECT_EQ(picture(res.bm.get()), k.pic);
  // PNM rows arrive top first and are turned without copying.
  if (res.bm->h > 1 && res.bm->w > 0) {
    EXPECT_LT(res.bm->dy, 0);
  }
}

const std::string P5_16BIT = "P5 2 1 65535\n\x80\x00\x7f\xff"s;

INSTANTIATE_TEST_SUITE_P(
    Formats, PnmPixels,
    testing::Values(
        pnm_case{"P1CommentSeparated", "P1\n# a comment\n3 2\n1 0 1\n0 1 0\n", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P1Packed", "P1 3 2 101010", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P1JunkBetweenPixels", "P1 3 1 1x0#c\n,1", 0.5, 0, {"#.#"}},
        pnm_case{"P2Half", "P2 3 1 255 127 128 0", 0.5, 0, {"#.#"}},
        pnm_case{"P2ThresholdZero", "P2 3 1 255 0 1 255", 0.0, 0, {"#.."}},
        pnm_case{"P2ThresholdOne", "P2 3 1 255 0 128 255", 1.0, 0, {"###"}},
        pnm_case{"P2SignsSkipped", "P2 2 1 -255 +10 -200", 0.5, 0, {"#."}},
        // 3 * 0.5 * 10 = 15: a sum at the limit is black.
        pnm_case{"P3ChannelSum", "P3 3 1 10  5 5 5  5 5 6  0 0 0", 0.5, 0, {"#.#"}},
        pnm_case{"P4", std::string("P4 3 2\n") + "\xa0\x40", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P5", "P5 3 2 255\n\x00\xff\x7f\x80\x00\x00"s, 0.5, 0,
                 {"#.#", ".##"}},
        pnm_case{"P5TwoByteSamples", P5_16BIT, 0.5, 0, {".#"}},
        pnm_case{"P6", std::string("P6 2 1 255\n") + "\x7f\x7f\x7f" + "\x80\x80\x80", 0.5, 0, {"#."}},
        pnm_case{"P6TwoByteSamples", std::string("P6 1 1 1000\n") + "\x01\xf4\x01\xf4\x01\xf4", 0.5, 0,
                 {"#"}},
        pnm_case{"ZeroWidth", "P1 0 3 ", 0.5, 0, {"", "", ""}},
        // Cut in the middle of the fourth of 10 rows: the top 4 rows, the
        // missing pixels of the partial row white.
        pnm_case{"P5Truncated", std::string("P5 2 10 255\n") + std::string(7, '\0'), 0.5, 1,
                 {"##", "##", "##", "#."}},
        pnm_case{"P1Truncated", "P1 2 3 1 1 1", 0.5, 1, {"##", "#."}},
        // A sample above 2^31-1 in plain data is a premature end.
        pnm_case{"P2OverflowingSample", "P2 2 2 255 0 0 2147483648 0", 0.5, 1, {"##", ".."}},
        pnm_case{"P4TruncatedAtRowStart", std::string("P4 8 3\n") + "\xff", 0.5, 1, {"########", "........"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct code_case {
  const char *name;
  std::string bytes;
  int r;
  const char *error; // expected bm_read_error after -2, else null
};

class ReadCodes : public testing::TestWithParam<code_case> {};

TEST_P(ReadCodes, ResultAndText) {
  const code_case &k = GetParam();
  read_result res = read_bytes(k.bytes);
  EXPECT_EQ(res.r, k.r);
  EXPECT_EQ(res.error, k.error ? k.error : "");
}

const std::vector<code_case> PNM_CODES = {
    {"Empty", "", -3, nullptr},
    {"OnlyBlanksAndComments", " \n\t\r\f# comment\n#another", -3, nullptr},
    {"VerticalTabIsNoBlank", "\vP1 1 1 1", -4, nullptr},
    {"P7", "P7 1 1 1", -4, nullptr},
    {"LoneP", "P", -4, nullptr},
    {"Junk", "xyz", -4, nullptr},
    {"P1NoHeight", "P1 3", -2, "invalid pbm file"},
    {"P4EndAfterHeight", "P4 3 2", -2, "invalid pbm file"},
    {"P1WidthOverflow", "P1 2147483648 1 1", -2, "invalid pbm file"},
    {"P2WidthOverflow", "P2 2147483648 1 255 0", -2, "invalid pgm file"},
    {"P2NoMaxval", "P2 1 1", -2, "invalid pgm file"},
    {"P5MaxvalZero", "P5 1 1 0\n\x01", -2, "invalid pgm file"},
    {"P5EndAfterMaxval", "P5 1 1 255", -2, "invalid pgm file"},
    {"P3NoWidth", "P3", -2, "invalid ppm file"},
    {"P6EndAfterMaxval", "P6 1 1 255", -2, "invalid ppm file"},
    {"P3MaxvalOverflow", "P3 1 1 99999999999 0 0 0", -2, "invalid ppm file"},
    {"P2LargestWidth", "P2 2147483647 0 1", 0, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Pnm, ReadCodes, testing::ValuesIn(PNM_CODES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BmRead, SizeThatDoesNotFitIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on huge allocations";
#endif
  // 67108864 words per row times 2^31-1 rows cannot be allocated.
  errno = 0;
  read_result res = read_bytes("P1 2147483647 2147483647 1");
  EXPECT_EQ(res.r, -1);
  EXPECT_EQ(errno, ENOMEM);
}

// Several images in one stream: each call reads one and leaves the stream
// right after it; blanks and comments between images are skipped.
TEST(BmRead, SeveralImagesInOneStream) {
  std::string bytes = std::string("P1 1 1 1\n# next\nP4 2 1\n") + "\x40" + "P2 1 1 9 9  junk";
  file_ptr f = open_bytes(bytes);
  read_result a = read_one(f.get());
  ASSERT_EQ(a.r, 0);
  EXPECT_EQ(picture(a.bm.get()), std::vector<std::string>{"#"});
  read_result b = read_one(f.get());
  ASSERT_EQ(b.r, 0);
  EXPECT_EQ(picture(b.bm.get()), std::vector<std::string>{".#"});
  read_result c = read_one(f.get());
  ASSERT_EQ(c.r, 0);
  EXPECT_EQ(picture(c.bm.get()), std::vector<std::string>{"."});
  EXPECT_EQ(read_one(f.get()).r, -4);
}

TEST(BmRead, EndOfInputAfterLastImage) {
  file_ptr f = open_bytes("P1 1 1 0\n\n");
  EXPECT_EQ(read_one(f.get()).r, 0);
  EXPECT_EQ(read_one(f.get()).r, -3);
}

// The unused bits of each row's last byte are kept, and written back.
TEST(BmWritePbm, P4RoundTripKeepsPaddingBits) {
  std::string in = std::string("P4\n10 2\n") + "\xc0\x3f" + "\x12\xff";
  read_result res = read_bytes(in);
  ASSERT_EQ(res.r, 0);
  EXPECT_EQ(picture(res.bm.get()), (std::vector<std::string>{"##........", "...#..#.##"}));
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  bm_writepbm(out, res.bm.get());
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), in);
  std::free(buf);
}

std::string print_of(const lumaric_bitmap_t *bm) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  EXPECT_EQ(bm_print(out, bm), 0);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(BmPrint, SmallBitmapOneCharacterPerPixel) {
  read_result res = read_bytes("P1 3 2 1 0 0 0 0 1");
  ASSERT_EQ(res.r, 0);
  EXPECT_EQ(print_of(res.bm.get()), "*  \n  *\n");
}

// Wide bitmaps are shrunk to 79 columns and h*79*44/(79*w) rows; a block
// is "*" when any of its pixels is black.
TEST(BmPrint, WideBitmapIsScaledDown) {
  bm_ptr bm(bm_alloc(158, 10));
  bm_put_pixel(bm.get(), 157, 9, 1); // top right corner
  std::string s = print_of(bm.get());
  // sh = 10*79*44/(79*158) = 2 rows of 79 columns
  std::string top(78, ' '), bottom(79, ' ');
  EXPECT_EQ(s, top + "*\n" + bottom + "\n");
}

} // namespace
