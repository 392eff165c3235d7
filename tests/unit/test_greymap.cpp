// Tests of the greymap module: creation and copies, the sample values the
// reader stores per format, orientation, premature ends, the PGM writer's
// modes and gamma table, the debug picture.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "raster/greymap.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

using testsupport::file_ptr;
using testsupport::open_bytes;

struct gm_deleter {
  void operator()(greymap_t *gm) const { gm_free(gm); }
};
using gm_ptr = std::unique_ptr<greymap_t, gm_deleter>;

// Output of a writer into a string.
template <class Fn> std::string output_of(Fn fn) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  fn(out);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

using rows_t = std::vector<std::vector<int>>; // top row first

rows_t samples(const greymap_t *gm) {
  rows_t rows;
  for (int y = gm->h - 1; y >= 0; y--) {
    std::vector<int> row;
    for (int x = 0; x < gm->w; x++) row.push_back(gm_uget(gm, x, y));
    rows.push_back(row);
  }
  return rows;
}

// Greymap from rows given top row first.
gm_ptr make_gm(const rows_t &rows) {
  int h = (int)rows.size(), w = h ? (int)rows[0].size() : 0;
  gm_ptr gm(gm_new(w, h));
  for (int r = 0; r < h; r++)
    for (int x = 0; x < w; x++) gm_uput(gm.get(), x, h - 1 - r, rows[r][x]);
  return gm;
}

std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (char)(v >> (8 * i) & 0xff);
  return s;
}

// A Windows BMP with a 40- or 108-byte header; offsets computed.
std::string bmp(int32_t w, int32_t h, uint32_t bits, uint32_t comp, uint32_t ncolors,
                const std::vector<uint32_t> &palette, const std::string &data,
                const std::vector<uint32_t> &masks = {}) {
  uint32_t infosize = masks.empty() ? 40 : 108;
  std::string info = le(w, 4) + le(h, 4) + le(1, 2) + le(bits, 2) + le(comp, 4) + le(0, 4) +
                     le(0, 4) + le(0, 4) + le(ncolors, 4) + le(0, 4);
  for (uint32_t m : masks) info += le(m, 4);
  info.resize(infosize - 4, '\0');
  std::string pal;
  for (uint32_t c : palette) pal += le(c, 4);
  uint32_t offset = 14 + infosize + (uint32_t)pal.size();
  return "BM" + le(offset + (uint32_t)data.size(), 4) + le(0, 4) + le(offset, 4) + le(infosize, 4) +
         info + pal + data;
}

// ---- creation -----------------------------------------------------------

TEST(GmNew, ZeroWidthHasOneSampleBlock) {
  gm_ptr gm(gm_new(0, 5));
  ASSERT_NE(gm, nullptr);
  EXPECT_EQ(gm->w, 0);
  EXPECT_EQ(gm->h, 5);
  EXPECT_EQ(gm->dy, 0);
  EXPECT_NE(gm->base, nullptr);
  EXPECT_EQ(gm->map, gm->base);
}

TEST(GmNew, StartsBlackWithRowStrideW) {
  gm_ptr gm(gm_new(3, 2));
  ASSERT_NE(gm, nullptr);
  EXPECT_EQ(gm->dy, 3);
  EXPECT_EQ(samples(gm.get()), (rows_t{{0, 0, 0}, {0, 0, 0}}));
}

TEST(GmNew, ImpossibleSizeIsOutOfMemory) {
  errno = 0;
  EXPECT_EQ(gm_new(5, -1), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // Sizes are computed in ptrdiff_t: 2^31-1 squared samples do not wrap to
  // a small block; the allocation itself fails (under ASan too: its test
  // preset lets a failing allocation return null).
  errno = 0;
  EXPECT_EQ(gm_new(INT_MAX, INT_MAX), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(GmClear, ZeroAndOtherValues) {
  gm_ptr gm = make_gm({{1, 2}, {3, 4}});
  gm_clear(gm.get(), 0);
  EXPECT_EQ(samples(gm.get()), (rows_t{{0, 0}, {0, 0}}));
  gm_clear(gm.get(), 70000); // the low 16 bits are kept
  EXPECT_EQ(samples(gm.get()), (rows_t{{4464, 4464}, {4464, 4464}}));
}

TEST(GmCheckedAccess, OutsideReadsZeroAndWritesNothing) {
  gm_ptr gm = make_gm({{9, 9}});
  for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 1}}) {
    EXPECT_EQ(gm_bget(gm.get(), x, y), 0);
    gm_bput(gm.get(), x, y, 5);
    gm_binc(gm.get(), x, y, 5);
  }
  EXPECT_EQ(samples(gm.get()), (rows_t{{9, 9}}));
}

// ---- reader -------------------------------------------------------------

struct gm_case {
  const char *name;
  std::string bytes;
  int r;
  rows_t rows; // top row first
};
void PrintTo(const gm_case &k, std::ostream *os) { *os << k.name; }

class GmRead : public testing::TestWithParam<gm_case> {};

TEST_P(GmRead, StoredSamples) {
  const gm_case &k = GetParam();
  file_ptr f = open_bytes(k.bytes);
  greymap_t *gm = nullptr;
  read_context_t rc;
  status_t st = gm_read(rc, f.get(), &gm);
  ASSERT_EQ(st.code, k.r) << st.message;
  gm_ptr owner(gm);
  EXPECT_EQ(samples(gm), k.rows);
}

constexpr uint32_t WHITE = 0xffffff, BLACK = 0;

INSTANTIATE_TEST_SUITE_P(
    Formats, GmRead,
    testing::Values(
        gm_case{"P1", "P1 3 2 1 0 1 001", 0, {{0, 255, 0}, {255, 255, 0}}},
        // Pixels beyond the width are not stored: the greymap is 10 wide.
        gm_case{"P4", "P4 10 1\n\x5f\xc0"s, 0, {{255, 0, 255, 0, 0, 0, 0, 0, 0, 0}}},
        gm_case{"P2AboveMaxvalNotClamped", "P2 2 1 255 300 17", 0, {{300, 17}}},
        // 1000 * 255 = 255000 keeps its low 16 bits: -7144 as a sample.
        gm_case{"P2LowSixteenBits", "P2 1 1 1 1000", 0, {{-7144}}},
        gm_case{"P5Maxval255Unchanged", "P5 3 1 255\n\x00\x11\xff"s, 0, {{0, 17, 255}}},
        gm_case{"P5Maxval15", "P5 2 1 15\n\x0f\x07"s, 0, {{255, 119}}},
        gm_case{"P5TwoByteSamples", "P5 2 1 65535\n\x80\x00\xff\xff"s, 0, {{127, 255}}},
        // (255 + 255 + 254) * 85 / 255 = 254.66: the fraction is dropped.
        gm_case{"P6", "P6 1 1 255\n\xff\xff\xfe"s, 0, {{254}}},
        gm_case{"P3", "P3 2 1 10 10 10 10 1 1 1", 0, {{255, 25}}},
        // Unread samples of a cut image stay 0 (black); the top rows are kept.
        gm_case{"P5Truncated",
                "P5 2 10 255\n\x10\x11\x12\x13\x14\x15\x16"s,
                1,
                {{16, 17}, {18, 19}, {20, 21}, {22, 0}}},
        gm_case{
            "Bmp24", bmp(2, 1, 24, 0, 0, {}, "\x03\x06\x09\xff\xff\xfe\x00\x00"s), 0, {{6, 254}}},
        gm_case{"Bmp24TopDown",
                bmp(1, -2, 24, 0, 0, {},
                    "\x03\x03\x03\x00"
                    "\x06\x06\x06\x00"s),
                0,
                {{3}, {6}}},
        gm_case{"Bmp1TwoEntries",
                bmp(3, 1, 1, 0, 0, {BLACK, 0x102030}, "\xa0\x00\x00\x00"s),
                0,
                {{32, 0, 32}}},
        gm_case{
            "Bmp1OneEntry", bmp(3, 1, 1, 0, 1, {0x303030}, "\xa0\x00\x00\x00"s), 0, {{0, 48, 0}}},
        gm_case{"Bmp4IndexBeyondPalette",
                bmp(3, 1, 4, 0, 2, {WHITE, 0x0a0b0c}, "\x01\x50\x00\x00"s),
                0,
                {{255, 11, 0}}},
        // A zero colour mask contributes 0 instead of being rejected.
        gm_case{"BmpMasksZeroGreen",
                bmp(1, 1, 32, 3, 0, {}, "\x5a\x3c\x00\x00"s, {0xff, 0, 0xff00, 0}),
                0,
                {{50}}},
        gm_case{"BmpRle8",
                bmp(3, 2, 8, 1, 2, {WHITE, 0x0a0b0c}, "\x02\x01\x00\x00\x01\x00\x00\x01"s),
                0,
                {{255, 0, 0}, {11, 11, 0}}},
        gm_case{"BmpRle4NoEndOfImage",
                bmp(3, 2, 4, 2, 2, {WHITE, 0x0a0b0c}, "\x03\x10"s),
                1,
                {{11, 255, 11}}}),
    [](const auto &p) { return std::string(p.param.name); });

struct code_case {
  const char *name;
  std::string bytes;
  int r;
  const char *error;
};
void PrintTo(const code_case &k, std::ostream *os) { *os << k.name; }

class GmReadCodes : public testing::TestWithParam<code_case> {};

TEST_P(GmReadCodes, ResultAndText) {
  const code_case &k = GetParam();
  file_ptr f = open_bytes(k.bytes);
  greymap_t *gm = nullptr;
  read_context_t rc;
  status_t st = gm_read(rc, f.get(), &gm);
  EXPECT_EQ(st.code, k.r);
  EXPECT_EQ(gm, nullptr);
  EXPECT_EQ(st.message, k.error ? k.error : "");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, GmReadCodes,
    testing::Values(code_case{"Empty", "  # only a comment", -3, nullptr},
                    code_case{"Junk", "P9", -4, nullptr},
                    code_case{"PbmNoHeight", "P4 1", -2, "invalid pbm file"},
                    code_case{"PgmMaxvalZero", "P2 1 1 0 0", -2, "invalid pgm file"},
                    code_case{"PpmEndAfterMaxval", "P6 1 1 255", -2, "invalid ppm file"},
                    code_case{"BmpPlanes", bmp(1, 1, 24, 0, 0, {}, "").replace(26, 1, 1, '\x02'),
                              -2, "cannot handle bmp planes"},
                    code_case{"Bmp16Bit", bmp(1, 1, 16, 0, 0, {}, "\x00\x00\x00\x00"s), -2,
                              "cannot handle bmp 16-bit coding"},
                    code_case{"BmpRowPaddingMissing", bmp(1, 1, 24, 0, 0, {}, "\x00\x00\x00"s), -2,
                              "invalid bmp file"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(GmReadStream, SeveralImagesThenEnd) {
  std::string bytes = "P2 1 1 255 7\n" + bmp(1, 1, 24, 0, 0, {}, "\x09\x09\x09\x00"s) + "\n";
  file_ptr f = open_bytes(bytes);
  greymap_t *gm = nullptr;
  read_context_t rc;
  ASSERT_EQ(gm_read(rc, f.get(), &gm).code, 0);
  EXPECT_EQ(samples(gm), rows_t{{7}});
  gm_free(gm);
  ASSERT_EQ(gm_read(rc, f.get(), &gm).code, 0);
  EXPECT_EQ(samples(gm), rows_t{{9}});
  gm_free(gm);
  EXPECT_EQ(gm_read(rc, f.get(), &gm).code, -3);
}

// PNM greymaps are turned upside down in place; a copy has positive dy and
// the same rows.
TEST(GmDup, CopyOfTurnedGreymap) {
  file_ptr f = open_bytes("P2 2 3 255 1 2 3 4 5 6");
  greymap_t *gm = nullptr;
  read_context_t rc;
  ASSERT_EQ(gm_read(rc, f.get(), &gm).code, 0);
  gm_ptr orig(gm);
  EXPECT_LT(orig->dy, 0);
  EXPECT_EQ(orig->base, gm_scanline(orig.get(), 2)); // the top row lies first
  gm_ptr copy(gm_dup(orig.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->dy, 2);
  EXPECT_EQ(samples(copy.get()), (rows_t{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(samples(orig.get()), samples(copy.get()));
}

// ---- writer -------------------------------------------------------------

struct write_case {
  const char *name;
  int mode;
  double gamma;
  std::vector<int> in;
  std::vector<int> out; // bytes written
};
void PrintTo(const write_case &k, std::ostream *os) { *os << k.name; }

class GmWriteModes : public testing::TestWithParam<write_case> {};

TEST_P(GmWriteModes, RawBytes) {
  const write_case &k = GetParam();
  gm_ptr gm = make_gm({k.in});
  std::string s = output_of(
      [&](FILE *out) { EXPECT_EQ(gm_writepgm(out, gm.get(), nullptr, 1, k.mode, k.gamma), 0); });
  std::string header = "P5\n" + std::to_string(k.in.size()) + " 1 255\n";
  ASSERT_EQ(s.substr(0, header.size()), header);
  std::vector<int> bytes;
  for (char c : s.substr(header.size())) bytes.push_back((unsigned char)c);
  EXPECT_EQ(bytes, k.out);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GmWriteModes,
    testing::Values(
        write_case{"Clamp", GM_MODE_CLAMP, 1.0, {-5, 0, 128, 255, 300}, {0, 0, 128, 255, 255}},
        write_case{
            "ClampInverted", GM_MODE_CLAMP_INVERTED, 1.0, {510, 255, 400, 0}, {0, 255, 110, 255}},
        write_case{"Fold", GM_MODE_FOLD, 1.0, {300, -5, 255, 256, 600}, {210, 0, 255, 254, 0}},
        write_case{"FoldPeriodic",
                   GM_MODE_FOLD_PERIODIC,
                   1.0,
                   {-1, 765, 510, 1020, -300},
                   {1, 255, 0, 0, 210}},
        // Samples outside 0..255 under another mode cannot index
        // past the gamma table.
        write_case{"OtherModeInRange", 0, 1.0, {0, 77, 255, -3, 999}, {0, 77, 255, 0, 255}},
        write_case{"Gamma22", GM_MODE_CLAMP, 2.2, {0, 128, 255, 1}, {0, 186, 255, 21}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(GmWritePgm, PlainTextRowsTopFirst) {
  gm_ptr gm = make_gm({{0, 128, 255}, {1, 2, 3}});
  EXPECT_EQ(
      output_of([&](FILE *out) { gm_writepgm(out, gm.get(), "made here", 0, GM_MODE_CLAMP, 1.0); }),
      "P2\n# made here\n3 2 255\n0 128 255\n1 2 3\n");
  EXPECT_EQ(output_of([&](FILE *out) { gm_writepgm(out, gm.get(), "", 0, GM_MODE_CLAMP, 1.0); }),
            "P2\n3 2 255\n0 128 255\n1 2 3\n");
}

TEST(GmWritePgm, RawRowsTopFirstWithComment) {
  gm_ptr gm = make_gm({{10}, {20}});
  EXPECT_EQ(output_of([&](FILE *out) { gm_writepgm(out, gm.get(), "c", 1, GM_MODE_CLAMP, 1.0); }),
            "P5\n# c\n1 2 255\n\x0a\x14");
}

// A gamma of zero or a tiny negative one gives table entries outside int
// (or NaN); they saturate instead of being undefined.
TEST(GmWritePgm, DegenerateGammaSaturates) {
  gm_ptr gm = make_gm({{0, 1, 255}});
  EXPECT_EQ(
      output_of([&](FILE *out) { gm_writepgm(out, gm.get(), nullptr, 0, GM_MODE_CLAMP, 0.0); }),
      "P2\n3 1 255\n0 0 0\n");
  EXPECT_EQ(
      output_of([&](FILE *out) { gm_writepgm(out, gm.get(), nullptr, 0, GM_MODE_CLAMP, -0.01); }),
      "P2\n3 1 255\n0 2147483647 255\n");
}

// ---- debug picture ------------------------------------------------------

// One character per sample for narrow greymaps: "*#=- " from dark to
// light; values outside 0..255 stay on the first or last character.
TEST(GmPrint, DarkToLight) {
  gm_ptr gm = make_gm({{0, 60, 128, 160, 255}, {300, -40, 0, 0, 0}});
  EXPECT_EQ(output_of([&](FILE *out) { EXPECT_EQ(gm_print(out, gm.get()), 0); }), "*#=- \n ****\n");
}

// Wide greymaps are averaged over blocks: 158 x 10 gives 79 x 2 blocks.
TEST(GmPrint, WideGreymapAveragesBlocks) {
  gm_ptr gm(gm_new(158, 10));
  gm_clear(gm.get(), 255);
  for (int y = 5; y < 10; y++) gm_uput(gm.get(), 0, y, 0); // half of the top left block
  EXPECT_EQ(output_of([&](FILE *out) { gm_print(out, gm.get()); }),
            "=" + std::string(78, ' ') + "\n" + std::string(79, ' ') + "\n");
}

// A read that fails is a system error, not the end of the input.
TEST(GmRead, FailingReadIsASystemError) {
  FILE *f = std::fopen("/", "rb");
  ASSERT_TRUE(f);
  greymap_t *gm = nullptr;
  errno = 0;
  read_context_t rc;
  EXPECT_EQ(gm_read(rc, f, &gm).code, -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(gm, nullptr);
  std::fclose(f);
}

} // namespace
