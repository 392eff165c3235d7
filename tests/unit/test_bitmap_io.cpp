// Tests of the bitmap reader and writer: result codes and error texts on
// crafted PNM and BMP bytes, stored pixels per format, orientation,
// several images in one stream, premature ends, PBM output bytes; and the
// same files read as colour pixels for colour tracing.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "raster/bitmap_io.h"
#include "raster/colour_io.h"
#include "raster/read_context.h"
#include "test_support.h"
#include "zlib_support.h"

using namespace std::string_literals;

namespace {

using testsupport::bm_ptr;
using testsupport::file_ptr;
using testsupport::open_bytes;

struct read_result {
  int r = 0;
  bm_ptr bm;
  std::string error; // the message after -2
};

read_result read_one(FILE *f, double threshold = 0.5, long long max_pixels = DEFAULT_MAX_PIXELS) {
  read_result res;
  lumaric_bitmap_t *bm = nullptr;
  read_context_t rc;
  rc.max_pixels = max_pixels;
  status_t st = bm_read(rc, f, threshold, &bm);
  res.r = st.code;
  if (res.r == 0 || res.r == 1)
    res.bm.reset(bm);
  else
    EXPECT_EQ(bm, nullptr);
  res.error = st.message;
  return res;
}

read_result read_bytes(const std::string &bytes, double threshold = 0.5,
                       long long max_pixels = DEFAULT_MAX_PIXELS) {
  file_ptr f = open_bytes(bytes);
  return read_one(f.get(), threshold, max_pixels);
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

void PrintTo(const pnm_case &k, std::ostream *os) { *os << k.name; }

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
        pnm_case{
            "P1CommentSeparated", "P1\n# a comment\n3 2\n1 0 1\n0 1 0\n", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P1Packed", "P1 3 2 101010", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P1JunkBetweenPixels", "P1 3 1 1x0#c\n,1", 0.5, 0, {"#.#"}},
        pnm_case{"P2Half", "P2 3 1 255 127 128 0", 0.5, 0, {"#.#"}},
        pnm_case{"P2ThresholdZero", "P2 3 1 255 0 1 255", 0.0, 0, {"#.."}},
        pnm_case{"P2ThresholdOne", "P2 3 1 255 0 128 255", 1.0, 0, {"###"}},
        pnm_case{"P2SignsSkipped", "P2 2 1 -255 +10 -200", 0.5, 0, {"#."}},
        // 3 * 0.5 * 10 = 15: a sum at the limit is black.
        pnm_case{"P3ChannelSum", "P3 3 1 10  5 5 5  5 5 6  0 0 0", 0.5, 0, {"#.#"}},
        pnm_case{"P4", std::string("P4 3 2\n") + "\xa0\x40", 0.5, 0, {"#.#", ".#."}},
        pnm_case{"P5", "P5 3 2 255\n\x00\xff\x7f\x80\x00\x00"s, 0.5, 0, {"#.#", ".##"}},
        pnm_case{"P5TwoByteSamples", P5_16BIT, 0.5, 0, {".#"}},
        pnm_case{
            "P6", std::string("P6 2 1 255\n") + "\x7f\x7f\x7f" + "\x80\x80\x80", 0.5, 0, {"#."}},
        pnm_case{"P6TwoByteSamples",
                 std::string("P6 1 1 1000\n") + "\x01\xf4\x01\xf4\x01\xf4",
                 0.5,
                 0,
                 {"#"}},
        pnm_case{"ZeroWidth", "P1 0 3 ", 0.5, 0, {"", "", ""}},
        // Cut in the middle of the fourth of 10 rows: the top 4 rows, the
        // missing pixels of the partial row white.
        pnm_case{"P5Truncated",
                 std::string("P5 2 10 255\n") + std::string(7, '\0'),
                 0.5,
                 1,
                 {"##", "##", "##", "#."}},
        pnm_case{"P1Truncated", "P1 2 3 1 1 1", 0.5, 1, {"##", "#."}},
        // A sample above 2^31-1 in plain data is a premature end.
        pnm_case{"P2OverflowingSample", "P2 2 2 255 0 0 2147483648 0", 0.5, 1, {"##", ".."}},
        pnm_case{"P4TruncatedAtRowStart",
                 std::string("P4 8 3\n") + "\xff",
                 0.5,
                 1,
                 {"########", "........"}}),
    [](const auto &p) { return std::string(p.param.name); });

struct code_case {
  const char *name;
  std::string bytes;
  int r;
  const char *error; // expected message after -2, else null
};

void PrintTo(const code_case &k, std::ostream *os) { *os << k.name; }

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
                         [](const auto &p) { return std::string(p.param.name); });

// A claim above the pixel limit is refused before anything is allocated, with
// a text naming the option; below it, memory follows the data: a huge claim
// whose data stops at once reads as the one partial row that arrived.
TEST(BmRead, PixelLimitAndClaimsBeyondTheData) {
  errno = 0;
  read_result refused = read_bytes("P1 2147483647 2147483647 1");
  EXPECT_EQ(refused.r, -2);
  EXPECT_EQ(refused.error,
            "image of 2147483647 x 2147483647 pixels exceeds --max-pixels 2500000000");
  EXPECT_EQ(read_bytes("P4 5 1\n\x10", 0.5, 4).r, -2);
  EXPECT_EQ(read_bytes("P4 4 1\n\x10", 0.5, 4).r, 0);
  read_result cut = read_bytes("P1 2147483647 2147483647 1", 0.5, 1LL << 62);
  ASSERT_EQ(cut.r, 1);
  EXPECT_EQ(cut.bm->w, 2147483647);
  EXPECT_EQ(cut.bm->h, 1);
  EXPECT_EQ(bm_get_pixel(cut.bm.get(), 0, 0), 1);
  EXPECT_EQ(bm_get_pixel(cut.bm.get(), 1, 0), 0);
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

// A read that fails is a system error, not the end of the input: a
// directory opens for reading on this system, but reading it fails.
TEST(BmRead, FailingReadIsASystemError) {
  file_ptr f(std::fopen("/", "rb"));
  ASSERT_TRUE(f);
  errno = 0;
  read_result res = read_one(f.get());
  EXPECT_EQ(res.r, -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(res.bm);
}

// Both header numbers are read before either is judged: an overflowing
// width still consumes the height, and the stream stands right after it.
TEST(BmRead, BadWidthStillConsumesHeight) {
  file_ptr f = open_bytes("P1 2147483648 7 P1 1 1 1");
  read_result bad = read_one(f.get());
  EXPECT_EQ(bad.r, -2);
  EXPECT_EQ(bad.error, "invalid pbm file");
  read_result next = read_one(f.get());
  ASSERT_EQ(next.r, 0);
  EXPECT_EQ(picture(next.bm.get()), std::vector<std::string>{"#"});
}

// ---- BMP ----------------------------------------------------------------

std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (char)(v >> (8 * i) & 0xff);
  return s;
}

// A BMP image; sizes and offsets are computed unless given.
struct bmp_layout {
  uint32_t infosize = 40;
  int32_t w = 1, h = 1;
  uint32_t planes = 1, bits = 24, comp = 0, ncolors = 0;
  std::vector<uint32_t> masks;   // red, green, blue, alpha (108 and 124 only)
  std::vector<uint32_t> palette; // 0xRRGGBB per entry
  std::string gap;               // bytes between palette and pixel data
  std::string data;              // pixel data
  int64_t filesize = -1, dataoffset = -1;
};

std::string bmp_bytes(const bmp_layout &b) {
  std::string info;
  if (b.infosize == 12) {
    info = le(b.w, 2) + le(b.h, 2) + le(b.planes, 2) + le(b.bits, 2);
  } else {
    info = le(b.w, 4) + le(b.h, 4) + le(b.planes, 2) + le(b.bits, 2) + le(b.comp, 4) + le(0, 4) +
           le(2835, 4) + le(2835, 4) + le(b.ncolors, 4) + le(0, 4);
    for (uint32_t m : b.masks) info += le(m, 4);
  }
  info.resize(b.infosize - 4, '\0');
  std::string pal;
  for (uint32_t c : b.palette) pal += le(c, b.infosize == 12 ? 3 : 4);
  size_t offset = 14 + b.infosize + pal.size() + b.gap.size();
  size_t total = offset + b.data.size();
  return "BM" + le(b.filesize < 0 ? (uint32_t)total : (uint32_t)b.filesize, 4) + le(0, 4) +
         le(b.dataoffset < 0 ? (uint32_t)offset : (uint32_t)b.dataoffset, 4) + le(b.infosize, 4) +
         info + pal + b.gap + b.data;
}

constexpr uint32_t WHITE = 0xffffff, BLACK = 0x000000;

struct bmp_case {
  const char *name;
  bmp_layout layout;
  int r;
  std::vector<std::string> pic; // top row first
  int dy_sign;                  // expected sign of dy
};

void PrintTo(const bmp_case &k, std::ostream *os) { *os << k.name; }

class BmpPixels : public testing::TestWithParam<bmp_case> {};

TEST_P(BmpPixels, StoredPixels) {
  const bmp_case &k = GetParam();
  read_result res = read_bytes(bmp_bytes(k.layout));
  ASSERT_EQ(res.r, k.r) << res.error;
  EXPECT_EQ(picture(res.bm.get()), k.pic);
  EXPECT_EQ(res.bm->dy > 0 ? 1 : res.bm->dy < 0 ? -1 : 0, k.dy_sign);
}

// 2 x 2, 24 bits: bottom row black, white; top row white, black.
bmp_layout rgb24(uint32_t infosize, int32_t h) {
  bmp_layout b;
  b.infosize = infosize;
  b.w = 2;
  b.h = h;
  b.gap = "junk";
  b.data = "\x00\x00\x00\xff\xff\xff\x00\x00"s + "\xff\xff\xff\x00\x00\x00\x00\x00"s;
  return b;
}

bmp_layout with(bmp_layout b, void (*change)(bmp_layout &)) {
  change(b);
  return b;
}

bmp_layout rle(uint32_t comp, int32_t w, int32_t h, const std::string &data) {
  bmp_layout b;
  b.comp = comp;
  b.bits = comp == 1 ? 8 : 4;
  b.w = w;
  b.h = h;
  b.ncolors = 2;
  b.palette = {WHITE, BLACK};
  b.data = data;
  return b;
}

const std::vector<bmp_case> BMP_PIXELS = {
    {"Rgb24Header124", rgb24(124, 2), 0, {".#", "#."}, 1},
    {"Rgb24Header40TopDown", rgb24(40, -2), 0, {"#.", ".#"}, -1},
    {"Rgb24Header64", rgb24(64, 2), 0, {".#", "#."}, 1},
    {"Rgb32",
     with(rgb24(40, 1),
          [](bmp_layout &b) {
            b.bits = 32;
            b.data = "\x7f\x7f\x7f\x00\x80\x80\x80\x00"s;
          }),
     0,
     {"#."},
     1},
    {"OneBitWhiteBlack",
     with({},
          [](bmp_layout &b) {
            b.bits = 1, b.w = 3, b.palette = {WHITE, BLACK}, b.data = "\xa0\x00\x00\x00"s;
          }),
     0,
     {"#.#"},
     1},
    {"OneBitBlackWhite",
     with({},
          [](bmp_layout &b) {
            b.bits = 1, b.w = 3, b.palette = {BLACK, WHITE}, b.data = "\xa0\x00\x00\x00"s;
          }),
     0,
     {".#."},
     1},
    {"OneBitEquallyBright",
     with({},
          [](bmp_layout &b) {
            b.bits = 1, b.w = 3, b.palette = {0x808080, 0x808080}, b.data = "\xa0\x00\x00\x00"s;
          }),
     0,
     {"#.#"},
     1},
    {"OneBitOneEntryPalette",
     with({},
          [](bmp_layout &b) {
            b.bits = 1, b.w = 3, b.ncolors = 1, b.palette = {WHITE}, b.data = "\xa0\x00\x00\x00"s;
          }),
     0,
     {"#.#"},
     1},
    {"FourBitIndicesBeyondPalette",
     with({},
          [](bmp_layout &b) {
            b.bits = 4, b.w = 5, b.ncolors = 3, b.palette = {BLACK, BLACK, WHITE};
            b.data = "\x01\x23\xf0\x00"s;
          }),
     0,
     {"##..."},
     1},
    // 3 bits per pixel: pixels cross byte borders; every row starts afresh.
    {"ThreeBitStream",
     with({},
          [](bmp_layout &b) {
            b.bits = 3, b.w = 3, b.h = 2;
            b.palette = {BLACK, WHITE, BLACK, WHITE, BLACK, WHITE, BLACK, WHITE};
            b.data = "\xab\x80\x00\x00"s + "\x05\x00\x00\x00"s; // 5 2 7 / 0 1 2
          }),
     0,
     {"#.#", ".#."},
     1},
    {"EightBit",
     with({},
          [](bmp_layout &b) {
            b.bits = 8, b.w = 3, b.ncolors = 2, b.palette = {WHITE, BLACK};
            b.data = "\x01\x00\x07\x00"s;
          }),
     0,
     {"#.."},
     1},
    // OS/2 header: 3-byte palette entries, DataOffset ignored.
    {"Os2OneBit",
     with({},
          [](bmp_layout &b) {
            b.infosize = 12, b.bits = 1, b.w = 2, b.palette = {WHITE, BLACK};
            b.dataoffset = 9999, b.data = "\x80\x00\x00\x00"s;
          }),
     0,
     {"#."},
     1},
    // Components above 255 from wide masks are not rescaled.
    {"ColourMasksWide",
     with({},
          [](bmp_layout &b) {
            b.infosize = 108, b.bits = 32, b.comp = 3, b.w = 3;
            b.masks = {0x000003ff, 0x000ffc00, 0x3ff00000, 0};
            b.data = le(200 | 200 << 10 | 200 << 20, 4) + le(382, 4) + le(383, 4);
          }),
     0,
     {".#."},
     1},
    {"Rgb24CutInRow",
     with(rgb24(40, 3), [](bmp_layout &b) { b.data.resize(8 + 3); }),
     1,
     {"..", "#."},
     1},
    {"Rgb24TopDownCutInRow",
     with(rgb24(40, -3), [](bmp_layout &b) { b.data.resize(8 + 3); }),
     1,
     {"#.", ".."},
     -1},
    // A run of 5 from x = w-2: 2 pixels on this row, 3 on the next.
    {"Rle8RunWraps",
     rle(1, 4, 3, "\x00\x02\x02\x00\x05\x01\x00\x01"s),
     0,
     {"....", "###.", "..##"},
     1},
    {"Rle4RunStopsAtRowEnd",
     rle(2, 4, 3, "\x00\x02\x02\x00\x05\x11\x00\x01"s),
     0,
     {"....", "....", "..##"},
     1},
    // On the last row a wrapping run ends.
    {"Rle8RunEndsOnLastRow",
     rle(1, 4, 2, "\x00\x02\x02\x01\x05\x01\x00\x01"s),
     0,
     {"..##", "...."},
     1},
    {"Rle8AbsoluteAndEndOfLine",
     rle(1, 4, 2, "\x00\x03\x01\x00\x01\x00\x00\x00\x02\x01\x00\x01"s),
     0,
     {"##..", "#.#."},
     1},
    {"Rle4AbsoluteOddBytes", rle(2, 5, 1, "\x00\x05\x10\x10\x10\x00\x00\x01"s), 0, {"#.#.#"}, 1},
    // An absolute run that ends early leaves its remaining bytes in the
    // stream; here they are the end-of-image pair.
    {"Rle8AbsoluteEndsEarly", rle(1, 2, 1, "\x00\x04\x01\x01\x00\x01"s), 0, {"##"}, 1},
    // Absolute RLE4 runs wrap, encoded ones do not.
    {"Rle4AbsoluteWraps", rle(2, 3, 2, "\x05\x11\x00\x03\x01\x00\x00\x01"s), 0, {".#.", "###"}, 1},
    {"Rle8IndexBeyondPalette", rle(1, 3, 1, "\x02\x05\x01\x01\x00\x01"s), 0, {"..#"}, 1},
    // Without the end-of-image pair the image is cut short, even when full.
    {"Rle8NoEndOfImage", rle(1, 2, 2, "\x02\x01\x00\x00\x02\x01"s), 1, {"##", "##"}, 1},
    // Cut short: rows up to the highest one visited are kept.
    {"Rle8KeepsRowsUpToLastVisited", rle(1, 2, 3, "\x00\x02\x01\x01\x01\x01"s), 1, {".#", ".."}, 1},
    {"Rle8PlacesNothing", rle(1, 2, 3, "\x00\x00"s), 1, {}, 1},
};
INSTANTIATE_TEST_SUITE_P(Formats, BmpPixels, testing::ValuesIn(BMP_PIXELS),
                         [](const auto &p) { return std::string(p.param.name); });

const std::string OK_BMP = bmp_bytes(rgb24(40, 2));

std::string patched(std::string s, size_t at, uint32_t v, int n) {
  s.replace(at, n, le(v, n));
  return s;
}

const std::vector<code_case> BMP_CODES = {
    {"TruncatedFileHeader", "BM\x10\x00\x00"s, -2, "invalid bmp file"},
    {"TruncatedInfoHeader", OK_BMP.substr(0, 30), -2, "invalid bmp file"},
    {"TruncatedLongHeader", bmp_bytes(rgb24(124, 2)).substr(0, 80), -2, "invalid bmp file"},
    {"InfoSize52", patched(OK_BMP, 14, 52, 4), -2, "invalid bmp file"},
    {"NegativeWidth", patched(OK_BMP, 18, 0xfffffffe, 4), -2, "invalid bmp file"},
    {"SmallestHeight", patched(OK_BMP, 22, 0x80000000, 4), -2, "invalid bmp file"},
    {"MasksNeedLongHeader", patched(OK_BMP, 30, 3, 4), -2, "invalid bmp file"},
    {"CompressionFour", patched(OK_BMP, 30, 4, 4), -2, "invalid bmp file"},
    {"Bits33", patched(OK_BMP, 28, 33, 2), -2, "invalid bmp file"},
    {"TwoPlanes", patched(OK_BMP, 26, 2, 2), -2, "cannot handle bmp planes"},
    {"Bits16", patched(OK_BMP, 28, 16, 2), -2, "cannot handle bmp 16-bit coding"},
    {"Bits12", patched(OK_BMP, 28, 12, 2), -2, "invalid bmp file"},
    {"Rle8With4Bits", bmp_bytes(with(rle(1, 2, 2, "\x00\x01"s), [](bmp_layout &b) { b.bits = 4; })),
     -2, "invalid bmp file"},
    {"MasksWith16Bits",
     bmp_bytes(with({},
                    [](bmp_layout &b) {
                      b.infosize = 108, b.bits = 16, b.comp = 3, b.masks = {0xf800, 0x7e0, 0x1f, 0};
                      b.data = "\x00\x00\x00\x00"s;
                    })),
     -2, "invalid bmp file"},
    {"ZeroGreenMask",
     bmp_bytes(with({},
                    [](bmp_layout &b) {
                      b.infosize = 124, b.bits = 32, b.comp = 3, b.masks = {0xff0000, 0, 0xff, 0};
                      b.data = "\x00\x00\x00\x00"s;
                    })),
     -2, "invalid bmp file"},
    {"TruncatedPalette",
     bmp_bytes(with({},
                    [](bmp_layout &b) {
                      b.bits = 8, b.palette = {WHITE, BLACK};
                    })),
     -2, "invalid bmp file"},
    {"HugePaletteClaim",
     bmp_bytes(with({},
                    [](bmp_layout &b) {
                      b.bits = 8, b.ncolors = 0xffffffff, b.palette = {WHITE, BLACK};
                    })),
     -2, "invalid bmp file"},
    {"DataOffsetBeyondEnd",
     bmp_bytes(with(rgb24(40, 2), [](bmp_layout &b) { b.dataoffset = 5000; })), -2,
     "invalid bmp file"},
    {"LastRowPaddingMissing", OK_BMP.substr(0, OK_BMP.size() - 1), -2, "invalid bmp file"},
    {"BmpNotBx", "BX", -4, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Bmp, ReadCodes, testing::ValuesIn(BMP_CODES),
                         [](const auto &p) { return std::string(p.param.name); });

// Every read starts by clearing the text of an earlier error.
TEST(BmRead, BmpReadResetsErrorText) {
  read_context_t rc;
  rc.error = "stale";
  lumaric_bitmap_t *bm = nullptr;
  file_ptr f = open_bytes(OK_BMP);
  ASSERT_EQ(bm_read(rc, f.get(), 0.5, &bm).code, 0);
  EXPECT_EQ(rc.error, "");
  bm_free(bm);
}

// Two BMP images with correct sizes after a comment and blank lines: each
// call reads one (offsets count from the "B"), then the stream is at its end.
TEST(BmRead, ConcatenatedBmpImages) {
  std::string one = bmp_bytes(rgb24(124, 2));
  std::string two = bmp_bytes(with({}, [](bmp_layout &b) { b.data = "\x00\x00\x00\x00"s; }));
  for (const char *tail : {"", "\n", "x"}) {
    std::string bytes = "# picture\n\n \n" + one + two + tail;
    file_ptr f = open_bytes(bytes);
    read_result a = read_one(f.get());
    ASSERT_EQ(a.r, 0);
    EXPECT_EQ(picture(a.bm.get()), (std::vector<std::string>{".#", "#."}));
    read_result b = read_one(f.get());
    ASSERT_EQ(b.r, 0);
    EXPECT_EQ(picture(b.bm.get()), std::vector<std::string>{"#"});
    EXPECT_EQ(read_one(f.get()).r, *tail == 'x' ? -4 : -3) << "tail " << tail;
  }
}

// The stream is skipped to FileSize; a FileSize beyond the end is no error.
TEST(BmRead, FileSizeSkipsTrailingBytes) {
  bmp_layout b = rgb24(40, 2);
  b.data += "P1 1 1 1"; // inside the declared size: skipped
  std::string bytes = bmp_bytes(b) + "P1 1 1 0";
  file_ptr f = open_bytes(bytes);
  ASSERT_EQ(read_one(f.get()).r, 0);
  read_result next = read_one(f.get());
  ASSERT_EQ(next.r, 0);
  EXPECT_EQ(picture(next.bm.get()), std::vector<std::string>{"."});

  b = rgb24(40, 2);
  b.filesize = 100000;
  EXPECT_EQ(read_bytes(bmp_bytes(b)).r, 0);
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

// ---- colour pixels --------------------------------------------------------

struct rgb_case {
  const char *name;
  std::string bytes;
  int r;
  int w, h;
  std::vector<uint32_t> px; // 0xRRGGBB, top row first
};

void PrintTo(const rgb_case &k, std::ostream *os) { *os << k.name; }

class RgbRead : public testing::TestWithParam<rgb_case> {};

TEST_P(RgbRead, PixelsTopRowFirst) {
  const rgb_case &k = GetParam();
  file_ptr f = open_bytes(k.bytes);
  rgb_image_t img;
  read_context_t rc;
  status_t st = rgb_read(rc, f.get(), &img);
  ASSERT_EQ(st.code, k.r) << st.message;
  if (k.r != 0 && k.r != 1) return;
  ASSERT_EQ(img.w, k.w);
  ASSERT_EQ(img.h, k.h);
  ASSERT_EQ(img.channels, 3);
  std::vector<uint32_t> got;
  for (size_t i = 0; i + 2 < (size_t)img.w * img.h * 3; i += 3)
    got.push_back((uint32_t)img.pix[i] << 16 | (uint32_t)img.pix[i + 1] << 8 | img.pix[i + 2]);
  EXPECT_EQ(got, k.px);
}

bmp_layout palette8() {
  bmp_layout b;
  b.w = 3;
  b.bits = 8;
  b.ncolors = 2;
  b.palette = {0x123456, 0xe30613};
  b.data = "\x01\x00\x01\x00"s;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RgbRead,
    testing::Values(
        rgb_case{"P6",
                 "P6 2 2 255 "s + "\xff\x00\x00\x00\xff\x00\x00\x00\xff\x10\x20\x30"s,
                 0,
                 2,
                 2,
                 {0xff0000, 0x00ff00, 0x0000ff, 0x102030}},
        rgb_case{"P3 scaled", "P3 2 1 15 15 0 8  1 2 3", 0, 2, 1, {0xff0088, 0x112233}},
        rgb_case{"P6 16 bit", "P6 1 1 65535 \x12\x34\x00\x00\xff\xff"s, 0, 1, 1, {0x1200ff}},
        rgb_case{"P5 grey", "P5 2 1 255 \x40\xc0"s, 0, 2, 1, {0x404040, 0xc0c0c0}},
        rgb_case{"P4 bilevel", "P4 3 1 \xa0"s, 0, 3, 1, {BLACK, WHITE, BLACK}},
        rgb_case{
            "BMP 24 bit bottom up", bmp_bytes(rgb24(40, 2)), 0, 2, 2, {WHITE, BLACK, BLACK, WHITE}},
        rgb_case{
            "BMP 24 bit top down", bmp_bytes(rgb24(40, -2)), 0, 2, 2, {BLACK, WHITE, WHITE, BLACK}},
        rgb_case{"BMP palette", bmp_bytes(palette8()), 0, 3, 1, {0xe30613, 0x123456, 0xe30613}},
        // The rows that arrived are kept, the rest is white.
        rgb_case{"P6 cut short",
                 "P6 2 2 255 \x01\x02\x03\x04\x05\x06\x07"s,
                 1,
                 2,
                 2,
                 {0x010203, 0x040506, WHITE, WHITE}},
        rgb_case{"P6 bad header", "P6 2", -2, 0, 0, {}}, rgb_case{"empty", "", -3, 0, 0, {}},
        rgb_case{"not an image", "GIF89a", -4, 0, 0, {}}),
    [](const testing::TestParamInfo<rgb_case> &i) {
      std::string n = i.param.name;
      for (char &c : n)
        if (!isalnum((unsigned char)c)) c = '_';
      return n;
    });

// A size that the data do not back costs only the rows that arrive, and an
// image whose data place nothing keeps no pixels (it is white); a size
// that colour tracing cannot hold is refused at once, with its own text.
TEST(RgbRead, HugeClaimedSizes) {
  read_context_t rc;
  file_ptr f = open_bytes("P6 65536 4096 255 \x01\x02\x03"s);
  rgb_image_t img;
  ASSERT_EQ(rgb_read(rc, f.get(), &img).code, 1);
  EXPECT_EQ(img.w, 65536);
  EXPECT_EQ(img.h, 1);
  EXPECT_EQ(img.pix[0], 1);
  EXPECT_EQ(img.pix[3], 255); // not read: white
  // RLE that ends the image of 16384 x 16384 at once.
  file_ptr g = open_bytes(bmp_bytes(rle(1, 16384, 16384, "\x00\x01"s)));
  rgb_image_t blank;
  ASSERT_EQ(rgb_read(rc, g.get(), &blank).code, 0);
  EXPECT_EQ(blank.w, 16384);
  EXPECT_EQ(blank.h, 16384);
  EXPECT_EQ(blank.pix, nullptr);
  // One pixel over 2^28, in the PNM and the BMP reader alike.
  const std::string over = "image of 16385 x 16384 pixels is too large for colour tracing (at most "
                           "268435456)";
  for (const std::string &bytes :
       {"P6 16385 16384 255 \x01\x02\x03"s, bmp_bytes(rle(1, 16385, 16384, "\x00\x01"s))}) {
    file_ptr h = open_bytes(bytes);
    rgb_image_t big;
    status_t st = rgb_read(rc, h.get(), &big);
    EXPECT_EQ(st.code, -2);
    EXPECT_EQ(st.message, over);
  }
}

// ---- PNG passes and TIFF strips, row by row ----

// A grey 8-bit PNG of the samples (rows top first), interlaced or not.
std::string grey_png(const std::vector<std::vector<uint8_t>> &rows, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string *>(png_get_io_ptr(p))->append((const char *)data, n);
      },
      nullptr);
  png_set_IHDR(png, info, (png_uint_32)rows[0].size(), (png_uint_32)rows.size(), 8,
               PNG_COLOR_TYPE_GRAY, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (const auto &r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The passes of an interlaced picture land on their pixels: every reader
// stores what it stores of the same picture not interlaced, for sizes that
// leave passes empty too.
TEST(PngRead, InterlacedAsNotInterlaced) {
  for (auto [w, h] : {std::pair{37, 29}, std::pair{1, 1}, std::pair{3, 9}, std::pair{9, 2}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) rows[y][x] = (uint8_t)((x * 37 + y * 101 + x * y) % 256);
    const std::string plain = grey_png(rows, false), laced = grey_png(rows, true);
    ASSERT_NE(plain, laced);
    read_result a = read_bytes(plain), b = read_bytes(laced);
    ASSERT_EQ(a.r, 0);
    ASSERT_EQ(b.r, 0) << b.error;
    EXPECT_EQ(testsupport::pbm_bytes(a.bm.get()), testsupport::pbm_bytes(b.bm.get()));
    rgb_image_t ca, cb;
    read_context_t rc;
    ASSERT_EQ(rgb_read(rc, open_bytes(plain).get(), &ca).code, 0);
    ASSERT_EQ(rgb_read(rc, open_bytes(laced).get(), &cb).code, 0);
    EXPECT_EQ(std::string((const char *)ca.pix.get(), (size_t)w * h * 3),
              std::string((const char *)cb.pix.get(), (size_t)w * h * 3));
  }
}

// The PNG with its image data replaced: one IDAT chunk of `data`.
std::string with_image_data(const std::string &png, const std::string &data) {
  auto chunk = [](const char *kind, const std::string &body) {
    std::string c;
    for (int i = 3; i >= 0; i--) c += (char)(body.size() >> (8 * i));
    const std::string typed = kind + body;
    const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)typed.data(), (uInt)typed.size());
    c += typed;
    for (int i = 3; i >= 0; i--) c += (char)(crc >> (8 * i));
    return c;
  };
  return png.substr(0, 33) + chunk("IDAT", data) + chunk("IEND", "");
}

// The image data of a PNG, all its IDAT chunks joined.
std::string image_data(const std::string &png) {
  std::string data;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) n = n << 8 | (uint8_t)png[at + i];
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, n);
    at += 12 + n;
  }
  return data;
}

// Image data that end before the picture does, whether the compressed
// stream ends early or is cut off, are a premature end: the pixels that
// arrived are kept, the rest is white.
TEST(PngRead, ImageDataCutShortKeepTheRowsThatArrived) {
  std::vector<std::vector<uint8_t>> rows(40, std::vector<uint8_t>(50));
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 50; x++)
      rows[y][x] = (uint8_t)(testsupport::hash2((uint32_t)x, (uint32_t)y) & 0xff);
  for (bool interlaced : {false, true}) {
    const std::string png = grey_png(rows, interlaced), packed = image_data(png);
    const std::string samples = testsupport::zlib_decode(packed);
    std::string ended(compressBound((uLong)samples.size() / 2), '\0');
    uLongf n = (uLongf)ended.size();
    ASSERT_EQ(compress((Bytef *)ended.data(), &n, (const Bytef *)samples.data(),
                       (uLong)samples.size() / 2),
              Z_OK);
    ended.resize(n);
    const read_result full = read_bytes(png);
    ASSERT_EQ(full.r, 0);
    const auto whole = picture(full.bm.get());
    for (const std::string &data : {ended, packed.substr(0, packed.size() / 2)}) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced, " : "") +
                   (&data == &ended ? "stream ended" : "stream cut"));
      const read_result part = read_bytes(with_image_data(png, data));
      ASSERT_EQ(part.r, 1) << part.error;
      const auto got = picture(part.bm.get());
      int black = 0;
      for (size_t y = 0; y < got.size(); y++)
        for (size_t x = 0; x < got[y].size(); x++) {
          black += got[y][x] == '#';
          if (got[y][x] == '#') {
            EXPECT_EQ(whole[y][x], '#') << x << ", " << y;
          }
        }
      EXPECT_GT(black, 0);
      if (!interlaced) {
        EXPECT_LT(got.size(), whole.size());
        for (size_t y = 0; y < got.size(); y++) EXPECT_EQ(got[y], whole[y]) << "row " << y;
      }
    }
  }
}

// A TIFF whose later strips lie past the end of the data (a file cut
// short) keeps the rows of the strips before them, as a premature end; one
// whose first strip is cut off has no row and is a format error.
TEST(TiffRead, StripsCutOffKeepTheRowsBefore) {
  std::vector<std::string> picture;
  for (int y = 0; y < 16; y++) {
    std::string row(16, '.');
    row[y] = '#';
    picture.push_back(row);
  }
  // 4 strips of 4 rows: the pixels at 8, their offsets from 40
  const std::string whole = testsupport::tiff_from_pictures({picture}, 4);
  auto cut_from = [&](int strip) {
    std::string s = whole;
    for (int k = strip; k < 4; k++) s.replace(40 + 4 * k, 4, "\x00\x00\x01\x00"s);
    return s;
  };
  read_result r = read_bytes(cut_from(2));
  ASSERT_EQ(r.r, 1) << r.error;
  ASSERT_EQ(r.bm->h, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(bm_get_pixel(r.bm.get(), x, 7 - y), x == y);
  read_result none = read_bytes(cut_from(0));
  EXPECT_EQ(none.r, -2);
  EXPECT_EQ(none.error.rfind("tiff: ", 0), 0u) << none.error;
  EXPECT_EQ(read_bytes(whole).r, 0);
}

// ---- TIFF layouts and orientations ----

// How a TIFF stores its pixels: planes, strips or tiles, the samples of a
// pixel (RGBA, or RGBA and one sample that means nothing), compression.
struct tiff_layout {
  const char *name;
  bool separate;
  uint32_t rows_per_strip; // 0: tiled, 16 x 16
  uint16_t samples;
  uint16_t compression;
};

// An 8-bit RGBA TIFF of the picture (pixels 0xRRGGBBAA, rows top first),
// stored as the orientation tag says: the tag tells where the stored first
// row and first column are shown.
std::string rgba_tiff(const std::vector<std::vector<uint32_t>> &shown, const tiff_layout &k,
                      int orientation) {
  // per tag: the rows are shown as columns; the first row is shown at the
  // bottom (or right); the first column is shown at the right (or bottom)
  static const bool kind[9][3] = {{},        {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                                  {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}};
  const bool *t = kind[orientation];
  const uint32_t W = (uint32_t)shown[0].size(), H = (uint32_t)shown.size();
  const uint32_t w = t[0] ? H : W, h = t[0] ? W : H;
  auto stored = [&](uint32_t x, uint32_t y) {
    const uint32_t across = t[1] ? h - 1 - y : y, along = t[2] ? w - 1 - x : x;
    return t[0] ? shown[along][across] : shown[across][along];
  };
  const std::string dir = testsupport::temp_dir(), path = dir + "/picture.tif";
  TIFF *f = TIFFOpen(path.c_str(), "w");
  TIFFSetField(f, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(f, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, k.samples);
  const uint16_t extra[2] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
  TIFFSetField(f, TIFFTAG_EXTRASAMPLES, k.samples - 3, extra);
  TIFFSetField(f, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(f, TIFFTAG_COMPRESSION, k.compression);
  TIFFSetField(f, TIFFTAG_PLANARCONFIG, k.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(f, TIFFTAG_ORIENTATION, orientation);
  const int planes = k.separate ? k.samples : 1, per = k.separate ? 1 : k.samples;
  auto sample = [&](uint32_t x, uint32_t y, int s) -> uint8_t {
    return s < 4 ? (uint8_t)(stored(x, y) >> (24 - 8 * s)) : (uint8_t)(x * 7 + y);
  };
  if (k.rows_per_strip) {
    TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, k.rows_per_strip);
    std::vector<uint8_t> row((size_t)w * per);
    for (int p = 0; p < planes; p++)
      for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++)
          for (int s = 0; s < per; s++) row[x * per + s] = sample(x, y, p + s);
        TIFFWriteScanline(f, row.data(), y, (uint16_t)p);
      }
  } else {
    TIFFSetField(f, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(f, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile((size_t)16 * 16 * per);
    for (int p = 0; p < planes; p++)
      for (uint32_t ty = 0; ty < h; ty += 16)
        for (uint32_t tx = 0; tx < w; tx += 16) {
          for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++)
              for (int s = 0; s < per; s++)
                tile[(y * 16 + x) * per + s] =
                    tx + x < w && ty + y < h ? sample(tx + x, ty + y, p + s) : 0;
          TIFFWriteTile(f, tile.data(), tx, ty, 0, (uint16_t)p);
        }
  }
  TIFFClose(f);
  const std::string bytes = testsupport::read_file(path);
  std::remove(path.c_str());
  rmdir(dir.c_str());
  return bytes;
}

// The picture of both readers: the bitmap's PBM bytes and the colour
// pixels (composited onto white).
std::pair<std::string, std::string> read_both(const std::string &bytes) {
  read_result b = read_bytes(bytes);
  EXPECT_EQ(b.r, 0) << b.error;
  rgb_image_t c;
  read_context_t rc;
  status_t st = rgb_read(rc, open_bytes(bytes).get(), &c);
  EXPECT_EQ(st.code, 0) << st.message;
  if (b.r != 0 || st.code != 0) return {};
  return {testsupport::pbm_bytes(b.bm.get()),
          std::string((const char *)c.pix.get(), (size_t)c.w * c.h * 3)};
}

// A colour picture with pixels that are black or white in the bitmap, some
// of them transparent (white then), and no two colour channels alike, so
// that a plane put in the wrong place, or a pixel in the wrong place,
// shows.
std::vector<std::vector<uint32_t>> colour_picture(int w, int h) {
  std::vector<std::vector<uint32_t>> rows(h, std::vector<uint32_t>(w));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t v = testsupport::hash2((uint32_t)x, (uint32_t)y);
      const uint32_t rgb = v % 3 == 0 ? 0x14c81e : v % 3 == 1 ? 0xfa3cf0 : 0x3050a0;
      rows[y][x] = rgb << 8 | (v % 11 == 0 ? 0x00 : 0xff);
    }
  return rows;
}

class TiffLayouts : public testing::TestWithParam<tiff_layout> {};

// Every layout and every orientation gives the picture of the plain file:
// contiguous strips, upright.
TEST_P(TiffLayouts, SamePictureAsThePlainFile) {
  const auto shown = colour_picture(37, 21);
  const tiff_layout plain{"plain", false, 4, 4, COMPRESSION_NONE};
  const auto want = read_both(rgba_tiff(shown, plain, ORIENTATION_TOPLEFT));
  ASSERT_FALSE(want.first.empty());
  for (int o = ORIENTATION_TOPLEFT; o <= ORIENTATION_LEFTBOT; o++) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    EXPECT_EQ(read_both(rgba_tiff(shown, GetParam(), o)), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, TiffLayouts,
    testing::Values(tiff_layout{"strips", false, 4, 4, COMPRESSION_ADOBE_DEFLATE},
                    tiff_layout{"one_strip", false, 0xffffffff, 4, COMPRESSION_LZW},
                    tiff_layout{"planes_in_strips", true, 4, 4, COMPRESSION_ADOBE_DEFLATE},
                    tiff_layout{"planes_one_strip", true, 0xffffffff, 4, COMPRESSION_ADOBE_DEFLATE},
                    tiff_layout{"planes_one_strip_extra_sample", true, 0xffffffff, 5,
                                COMPRESSION_PACKBITS},
                    tiff_layout{"tiles", false, 0, 4, COMPRESSION_ADOBE_DEFLATE},
                    tiff_layout{"planes_in_tiles", true, 0, 5, COMPRESSION_LZW}),
    [](const testing::TestParamInfo<tiff_layout> &i) { return std::string(i.param.name); });

// The TIFF with its pixel data (which libtiff writes first, from byte 8 up
// to the directory) moved after the directory, and their last `drop`
// bytes gone: a file whose strips the end of the file cuts off.
std::string data_cut_short(const std::string &t, uint32_t drop) {
  auto get = [](const std::string &s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
    return v;
  };
  auto put = [](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
  };
  const uint32_t dir = get(t, 4, 4), moved = (uint32_t)t.size() - dir;
  std::string cut = t.substr(0, 8) + t.substr(dir) + t.substr(8, dir - 8 - drop);
  put(cut, 4, 8);
  static const int size[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  for (uint32_t i = 0, n = get(cut, 8, 2); i < n; i++) {
    const size_t e = 8 + 2 + 12 * i;
    const uint32_t tag = get(cut, e, 2), type = get(cut, e + 2, 2), count = get(cut, e + 4, 4);
    const bool apart = type < 13 && (uint64_t)count * size[type] > 4;
    if (apart) put(cut, e + 8, get(cut, e + 8, 4) - dir + 8);
    if (tag == TIFFTAG_STRIPOFFSETS)
      for (uint32_t k = 0; k < count; k++) {
        const size_t at = apart ? get(cut, e + 8, 4) + 4 * k : e + 8;
        put(cut, at, get(cut, at, 4) + moved);
      }
  }
  return cut;
}

// A picture in one strip (or one strip a plane) whose data the end of the
// file cuts off keeps the rows decoded from the data that arrived, as a
// premature end.
TEST(TiffRead, OneStripCutOffKeepsTheRowsThatArrived) {
  const auto shown = colour_picture(64, 96);
  for (const tiff_layout &layout :
       {tiff_layout{"deflate", false, 0xffffffff, 4, COMPRESSION_ADOBE_DEFLATE},
        tiff_layout{"lzw", false, 0xffffffff, 4, COMPRESSION_LZW},
        tiff_layout{"planes", true, 0xffffffff, 4, COMPRESSION_ADOBE_DEFLATE}}) {
    SCOPED_TRACE(layout.name);
    const std::string whole = rgba_tiff(shown, layout, ORIENTATION_TOPLEFT);
    const uint32_t data = (uint32_t)(uint8_t)whole[4] | (uint32_t)(uint8_t)whole[5] << 8;
    const std::string cut = data_cut_short(whole, data / 20);
    ASSERT_EQ(read_bytes(data_cut_short(whole, 0)).r, 0);
    read_result full = read_bytes(whole), part = read_bytes(cut);
    ASSERT_EQ(full.r, 0);
    ASSERT_EQ(part.r, 1) << part.error;
    EXPECT_GT(part.bm->h, 20);
    EXPECT_LT(part.bm->h, 96);
    // the rows that arrived are the picture's top rows
    const auto a = picture(full.bm.get()), b = picture(part.bm.get());
    for (int y = 0; y < part.bm->h; y++) EXPECT_EQ(b[y], a[y]) << "row " << y;
  }
}

} // namespace
