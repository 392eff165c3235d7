// Purpose: the bitmap record's operations: size arithmetic that never wraps,
// allocation, copy, negation, row reversal, height changes in both row
// orders, and pixel access at the edges.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bitmap.h"
#include "test_support.h"

// Huge allocations must fail with a null result here, also under
// AddressSanitizer, whose default is to abort instead.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using testsupport::bm_ptr;

struct size_case {
  int32_t dy, h;
  ptrdiff_t want;
};

class DataSize : public ::testing::TestWithParam<size_case> {};

TEST_P(DataSize, FitsOrIsRejected) {
  const size_case &c = GetParam();
  EXPECT_EQ(bm_data_size(c.dy, c.h), c.want) << c.dy << " x " << c.h;
}

constexpr ptrdiff_t P62 = (ptrdiff_t)1 << 62;

// On a 64-bit size type no product of two int32 values and 4 can wrap past
// 2^64, so every product that does not fit lies in [2^63, 2^64); the
// largest that fit and the smallest that do not are tested on both sides.
INSTANTIATE_TEST_SUITE_P(
    Bitmap, DataSize,
    ::testing::Values(size_case{0, 0, 0}, size_case{0, 100, 0}, size_case{5, 0, 0},
                      size_case{3, 7, 84}, size_case{-3, 7, 84},
                      // 2^33 bytes: the 32-bit example, which fits here
                      size_case{32768, 65536, (ptrdiff_t)1 << 33},
                      size_case{-32768, 65536, (ptrdiff_t)1 << 33},
                      size_case{1 << 30, 1 << 30, P62},
                      size_case{INT32_MIN, (1 << 30) - 1, ((ptrdiff_t)1 << 33) * ((1 << 30) - 1)},
                      size_case{1 << 30, INT32_MAX, ((ptrdiff_t)1 << 32) * INT32_MAX},
                      size_case{INT32_MIN, 1 << 30, -1}, size_case{(1 << 30) + 1, INT32_MAX, -1},
                      size_case{INT32_MAX, INT32_MAX, -1}, size_case{INT32_MIN, INT32_MAX, -1},
                      size_case{-INT32_MAX, INT32_MAX, -1}, size_case{1, -1, -1}));

TEST(Bitmap, AllocSetsStrideAndZeroFills) {
  const int32_t widths[][2] = {{0, 0}, {1, 1}, {31, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  for (auto &wd : widths) {
    bm_ptr bm(bm_alloc(wd[0], 3));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->w, wd[0]);
    EXPECT_EQ(bm->h, 3);
    EXPECT_EQ(bm->dy, wd[1]);
    for (ptrdiff_t i = 0; i < bm->dy * 3; i++) EXPECT_EQ(bm->map[i], 0u);
  }
}

TEST(Bitmap, EmptySizesHaveOneWord) {
  const int32_t sizes[][2] = {{0, 0}, {0, 7}, {9, 0}};
  for (auto &s : sizes) {
    bm_ptr bm(bm_alloc(s[0], s[1]));
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bm->map, nullptr);
    bm->map[0] = 0; // the one word is there (AddressSanitizer checks it)
    bm_zero(bm.get());
    bm_negate(bm.get());
    bm_reverse_rows(bm.get());
    bm_ptr copy(bm_copy(bm.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->w, s[0]);
    EXPECT_EQ(copy->h, s[1]);
  }
  bm_free(nullptr);
}

TEST(Bitmap, HugeAllocationFails) {
  errno = 0;
  EXPECT_EQ(bm_alloc(INT32_MAX, INT32_MAX), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

// Bitmap of width 32 whose row y holds the word y + 1; rows in memory top
// first when negative.
bm_ptr numbered(int32_t h, bool negative) {
  bm_ptr bm(bm_alloc(32, h));
  if (negative && h > 1)
    bm_reverse_rows(bm.get());
  else if (negative)
    bm->dy = -bm->dy; // one row or none: the same block read the other way

  for (int32_t y = 0; y < h; y++) *bm_scanline(bm.get(), y) = (lumaric_word)(y + 1);
  return bm;
}

std::vector<lumaric_word> rows(const lumaric_bitmap_t *bm) {
  std::vector<lumaric_word> v;
  for (int32_t y = 0; y < bm->h; y++) v.push_back(*bm_scanline(bm, y));
  return v;
}

TEST(Bitmap, CopyKeepsRowOrderWithPositiveStride) {
  for (bool negative : {false, true}) {
    bm_ptr bm = numbered(5, negative);
    bm_ptr copy(bm_copy(bm.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->dy, 1);
    EXPECT_EQ(rows(copy.get()), rows(bm.get()));
  }
}

TEST(Bitmap, ReverseRows) {
  bm_ptr one = numbered(1, false);
  lumaric_word *map = one->map;
  bm_reverse_rows(one.get());
  EXPECT_EQ(one->map, map);
  EXPECT_EQ(one->dy, 1);

  bm_ptr bm = numbered(4, false);
  map = bm->map;
  bm_reverse_rows(bm.get());
  EXPECT_EQ(bm->dy, -1);
  EXPECT_EQ(rows(bm.get()), (std::vector<lumaric_word>{4, 3, 2, 1}));
  EXPECT_EQ(bm_data_start(bm.get()), map);
  bm_reverse_rows(bm.get());
  EXPECT_EQ(bm->map, map);
  EXPECT_EQ(bm->dy, 1);
}

struct height_case {
  const char *name;
  int32_t h0;
  bool negative;
  int32_t h1;
  std::vector<lumaric_word> kept; // the rows that keep their contents, bottom up
  int32_t first;                  // the row where they now start
};

class SetHeight : public ::testing::TestWithParam<height_case> {};

TEST_P(SetHeight, KeepsTheRightRows) {
  const height_case &c = GetParam();
  bm_ptr bm = numbered(c.h0, c.negative);
  ASSERT_EQ(bm_set_height(bm.get(), c.h1), 0);
  EXPECT_EQ(bm->h, c.h1);
  EXPECT_EQ(bm->dy < 0, c.negative);
  // every row is writable (AddressSanitizer checks the addresses)
  std::vector<lumaric_word> got = rows(bm.get());
  for (int32_t y = 0; y < c.h1; y++) *bm_scanline(bm.get(), y) = 0;
  ASSERT_LE(c.first + c.kept.size(), got.size());
  EXPECT_EQ(std::vector<lumaric_word>(got.begin() + c.first, got.begin() + c.first + c.kept.size()),
            c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmap, SetHeight,
    ::testing::Values(height_case{"grow_positive", 3, false, 6, {1, 2, 3}, 0},
                      height_case{"shrink_positive", 6, false, 2, {1, 2}, 0},
                      // with rows top first, the top rows stay: 10 -> 6 keeps rows 4..9
                      height_case{"shrink_negative", 10, true, 6, {5, 6, 7, 8, 9, 10}, 0},
                      height_case{"grow_negative", 3, true, 5, {1, 2, 3}, 2},
                      height_case{"grow_negative_from_one", 1, true, 5, {1}, 4},
                      height_case{"grow_negative_from_zero", 0, true, 4, {}, 0},
                      height_case{"shrink_negative_to_one", 4, true, 1, {4}, 0},
                      height_case{"to_zero", 4, true, 0, {}, 0}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Bitmap, SetHeightFailureLeavesBitmap) {
  // a size that does not fit: nothing is allocated
  bm_ptr bm = numbered(3, true);
  lumaric_bitmap_t before = *bm;
  errno = 0;
  EXPECT_EQ(bm_set_height(bm.get(), -1), 1);
  EXPECT_EQ(errno, ENOMEM);
  lumaric_word word = 0;
  lumaric_bitmap_t wide{1, 1, INT32_MAX, &word};
  errno = 0;
  EXPECT_EQ(bm_set_height(&wide, INT32_MAX), 1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(wide.map, &word);

  // a size that fits but cannot be had
  for (bool negative : {false, true}) {
    bm_ptr big(bm_alloc(1 << 20, 2));
    if (negative) bm_reverse_rows(big.get());
    lumaric_bitmap_t was = *big;
    errno = 0;
    EXPECT_EQ(bm_set_height(big.get(), INT32_MAX), 1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(big->map, was.map);
    EXPECT_EQ(big->dy, was.dy);
    EXPECT_EQ(big->h, was.h);
  }
  EXPECT_EQ(bm->map, before.map);
  EXPECT_EQ(bm->dy, before.dy);
  EXPECT_EQ(bm->h, before.h);
  EXPECT_EQ(rows(bm.get()), (std::vector<lumaric_word>{1, 2, 3}));
}

TEST(Bitmap, NegateInvertsPixelsAndPadding) {
  for (bool negative : {false, true}) {
    bm_ptr bm(bm_alloc(40, 3));
    if (negative) bm_reverse_rows(bm.get());
    bm_put_pixel(bm.get(), 0, 0, 1);
    bm_put_pixel(bm.get(), 39, 2, 1);
    bm_negate(bm.get());
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 40; x++)
        EXPECT_EQ(bm_get_pixel(bm.get(), x, y), (x == 0 && y == 0) || (x == 39 && y == 2) ? 0 : 1);
      EXPECT_EQ(bm_scanline(bm.get(), y)[1] & 0x00FFFFFFu, 0x00FFFFFFu); // padding
    }
  }
}

TEST(Bitmap, ZeroClearsEverythingInEitherOrder) {
  for (bool negative : {false, true}) {
    bm_ptr bm(bm_alloc(70, 4));
    if (negative) bm_reverse_rows(bm.get());
    bm_negate(bm.get());
    bm_zero(bm.get());
    for (int y = 0; y < 4; y++)
      for (int i = 0; i < 3; i++) EXPECT_EQ(bm_scanline(bm.get(), y)[i], 0u);
  }
}

TEST(Bitmap, PixelAccess) {
  bm_ptr bm(bm_alloc(33, 2));
  bm_put_pixel(bm.get(), 0, 0, 1);
  bm_put_pixel(bm.get(), 32, 1, 1);
  bm_put_pixel(bm.get(), 31, 1, 1);
  EXPECT_EQ(bm->map[0], 0x80000000u);
  EXPECT_EQ(bm->map[2], 0x00000001u);
  EXPECT_EQ(bm->map[3], 0x80000000u);
  bm_put_pixel(bm.get(), 31, 1, 0);
  EXPECT_EQ(bm->map[2], 0u);
  EXPECT_EQ(bm_get_pixel(bm.get(), 32, 1), 1);
  EXPECT_EQ(bm_get_pixel_unchecked(bm.get(), 0, 0), 1);
  bm_put_pixel_unchecked(bm.get(), 0, 0, 0);
  EXPECT_EQ(bm_get_pixel(bm.get(), 0, 0), 0);

  // outside: reads white, writes nothing
  bm_negate(bm.get());
  std::vector<lumaric_word> before(bm->map, bm->map + 4);
  const int outside[][2] = {{-1, 0},      {33, 0},      {0, -1},     {0, 2},
                            {INT_MIN, 0}, {INT_MAX, 1}, {0, INT_MIN}};
  for (auto &o : outside) {
    EXPECT_EQ(bm_get_pixel(bm.get(), o[0], o[1]), 0);
    bm_put_pixel(bm.get(), o[0], o[1], 0);
    bm_put_pixel(bm.get(), o[0], o[1], 1);
  }
  EXPECT_EQ(std::vector<lumaric_word>(bm->map, bm->map + 4), before);
}

} // namespace
