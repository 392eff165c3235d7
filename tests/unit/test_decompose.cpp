// Purpose: path decomposition: boundary following under every turn policy,
// the ambiguity helpers, interior inversion, the containment tree and the
// flat list order, speck removal, area capping, point storage growth and
// allocation failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_budget.h"
#include "engine/bitmap.h"
#include "engine/curve.h"
#include "engine/decompose.h"
#include "test_support.h"

namespace {

using testsupport::bm_ptr;
#ifdef LUMARIC_TEST_HOOKS
using testsupport::hook_calls;
using testsupport::hook_guard;
#endif

using testsupport::bitmap_from_picture;
using picture = std::vector<std::string>;

struct plist_deleter {
  void operator()(path_t *p) const { pathlist_free(p); }
};
using plist_ptr = std::unique_ptr<path_t, plist_deleter>;

// Decompose bm with the given turdsize and policy, without progress.
plist_ptr decompose(const lumaric_bitmap_t *bm, int turdsize, int policy, int threads = 0) {
  lumaric_param_t param{};
  param.turdsize = turdsize;
  param.turnpolicy = policy;
  param.threads = threads;
  progress_t prog{};
  path_t *plist = nullptr;
  EXPECT_EQ(bm_to_pathlist(bm, &plist, &param, &prog), 0);
  return plist_ptr(plist);
}

plist_ptr decompose(const picture &pic, int turdsize, int policy) {
  bm_ptr bm(bitmap_from_picture(pic));
  return decompose(bm.get(), turdsize, policy);
}

std::vector<const path_t *> flat(const path_t *p) {
  std::vector<const path_t *> v;
  for (; p; p = p->next) v.push_back(p);
  return v;
}

std::vector<std::pair<int, int>> points(const path_t *p) {
  std::vector<std::pair<int, int>> v;
  for (int k = 0; k < p->priv->len; k++) v.emplace_back(p->priv->pt[k].x, p->priv->pt[k].y);
  return v;
}

// Everything that distinguishes one decomposition from another.
std::string describe(const path_t *plist) {
  std::string s;
  for (const path_t *p : flat(plist)) {
    s += (char)p->sign + std::to_string(p->area) + ":";
    for (auto [x, y] : points(p)) s += std::to_string(x) + "," + std::to_string(y) + " ";
    s += "\n";
  }
  return s;
}

// Pixels of a bitmap as a picture, top row first.
picture to_picture(const lumaric_bitmap_t *bm) {
  picture pic;
  for (int y = bm->h - 1; y >= 0; y--) {
    std::string row;
    for (int x = 0; x < bm->w; x++) row += bm_get_pixel(bm, x, y) ? '#' : '.';
    pic.push_back(row);
  }
  return pic;
}

int count_black(const lumaric_bitmap_t *bm) {
  int n = 0;
  for (int y = 0; y < bm->h; y++)
    for (int x = 0; x < bm->w; x++) n += bm_get_pixel(bm, x, y);
  return n;
}

TEST(Decompose, SinglePixelPathAndSpeckRemoval) {
  picture pic = {".....", "..#..", ".....", "....."}; // pixel (2, 2)
  plist_ptr kept = decompose(pic, 0, TURN_MINORITY);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->next, nullptr);
  EXPECT_EQ(kept->area, 1);
  EXPECT_EQ(kept->sign, '+');
  std::vector<std::pair<int, int>> want = {{2, 3}, {2, 2}, {3, 2}, {3, 3}};
  EXPECT_EQ(points(kept.get()), want);
  EXPECT_EQ(decompose(pic, 2, TURN_MINORITY), nullptr);
}

TEST(Decompose, RingWithHole) {
  picture pic = {"###", "#.#", "###"};
  plist_ptr pl = decompose(pic, 0, TURN_MINORITY);
  auto v = flat(pl.get());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->area, 9);
  EXPECT_EQ(v[0]->sign, '+');
  EXPECT_EQ(v[0]->priv->len, 12);
  EXPECT_EQ(v[0]->priv->pt[0].x, 0);
  EXPECT_EQ(v[0]->priv->pt[0].y, 3);
  EXPECT_EQ(v[1]->area, 1);
  EXPECT_EQ(v[1]->sign, '-');
  EXPECT_EQ(v[1]->priv->len, 4);
  EXPECT_EQ(v[1]->priv->pt[0].x, 1); // upper left corner of the centre pixel
  EXPECT_EQ(v[1]->priv->pt[0].y, 2);
  EXPECT_EQ(v[0]->childlist, v[1]);
  EXPECT_EQ(v[0]->sibling, nullptr);
  EXPECT_EQ(v[1]->childlist, nullptr);

  plist_ptr big = decompose(pic, 2, TURN_MINORITY);
  ASSERT_EQ(flat(big.get()).size(), 1u);
  EXPECT_EQ(big->area, 9);
  EXPECT_EQ(big->childlist, nullptr);
}

// Ambiguous configurations: which policy joins the diagonal neighbour.
struct policy_case {
  const char *name;
  picture pic;
  int policy;
  std::vector<std::pair<int, int>> paths; // (sign, area) in flat order
};

class TurnPolicy : public ::testing::TestWithParam<policy_case> {};

TEST_P(TurnPolicy, ResolvesAmbiguity) {
  const policy_case &c = GetParam();
  plist_ptr pl = decompose(c.pic, 0, c.policy);
  std::vector<std::pair<int, int>> got;
  for (const path_t *p : flat(pl.get())) got.emplace_back(p->sign, p->area);
  EXPECT_EQ(got, c.paths);
}

const picture black_pair = {"#.", ".#"};
const picture white_pair = {"####", "#.##", "##.#", "####"};
// Left half black, with a diagonal notch at (3, 5)/(4, 5): at both
// ambiguous points all three rings are balanced, so majority is 0.
const picture balanced = {"####....", "####....", "####....", "####....", "###.#...",
                          "####....", "####....", "####....", "####....", "####...."};

const policy_case policy_cases[] = {
    {"black", black_pair, TURN_BLACK, {{'+', 2}}},
    {"right", black_pair, TURN_RIGHT, {{'+', 2}}},
    {"white", black_pair, TURN_WHITE, {{'+', 1}, {'+', 1}}},
    {"left", black_pair, TURN_LEFT, {{'+', 1}, {'+', 1}}},
    {"minority", black_pair, TURN_MINORITY, {{'+', 2}}},
    {"majority", black_pair, TURN_MAJORITY, {{'+', 1}, {'+', 1}}},
    {"unknown", black_pair, 99, {{'+', 1}, {'+', 1}}},
    {"negative", black_pair, -1, {{'+', 1}, {'+', 1}}},
    {"hole_black", white_pair, TURN_BLACK, {{'+', 16}, {'-', 1}, {'-', 1}}},
    {"hole_white", white_pair, TURN_WHITE, {{'+', 16}, {'-', 2}}},
    {"hole_right", white_pair, TURN_RIGHT, {{'+', 16}, {'-', 2}}},
    {"hole_left", white_pair, TURN_LEFT, {{'+', 16}, {'-', 1}, {'-', 1}}},
    {"balanced_minority", balanced, TURN_MINORITY, {{'+', 41}, {'-', 1}}},
    {"balanced_majority", balanced, TURN_MAJORITY, {{'+', 39}, {'+', 1}}},
};

INSTANTIATE_TEST_SUITE_P(Decompose, TurnPolicy, ::testing::ValuesIn(policy_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Decompose, RandomPolicyFollowsHashBit) {
  // The pair's ambiguous point is (ox + 1, oy + 1); both turns must occur.
  std::set<int> seen;
  for (int ox = 0; ox < 40; ox++) {
    bm_ptr bm(bm_alloc(48, 4));
    bm_put_pixel(bm.get(), ox, 2, 1);
    bm_put_pixel(bm.get(), ox + 1, 1, 1);
    plist_ptr pl = decompose(bm.get(), 0, TURN_RANDOM);
    size_t want = hash_bit(ox + 1, 2) ? 1 : 2;
    EXPECT_EQ(flat(pl.get()).size(), want) << "ox " << ox;
    seen.insert((int)want);
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Majority: rings of radius 2, 3, 4 around (8, 8) in a 16 x 16 bitmap,
// each filled black, white or half and half (left half black).
enum fill { WHITE, BLACK, HALF };

struct majority_case {
  const char *name;
  fill ring[3];
  int want;
};

class Majority : public ::testing::TestWithParam<majority_case> {};

TEST_P(Majority, FirstUnbalancedRingDecides) {
  const majority_case &c = GetParam();
  const int px = 8, py = 8;
  bm_ptr bm(bm_alloc(16, 16));
  for (int i = 2; i <= 4; i++)
    for (int y = py - i; y < py + i; y++)
      for (int x = px - i; x < px + i; x++) {
        bool border = x == px - i || x == px + i - 1 || y == py - i || y == py + i - 1;
        fill f = c.ring[i - 2];
        if (border) bm_put_pixel(bm.get(), x, y, f == BLACK || (f == HALF && x < px));
      }
  EXPECT_EQ(majority(bm.get(), px, py), c.want);
}

const majority_case majority_cases[] = {
    {"all_white", {WHITE, WHITE, WHITE}, 0},   {"all_black", {BLACK, BLACK, BLACK}, 1},
    {"balanced", {HALF, HALF, HALF}, 0},       {"ring2_black", {BLACK, WHITE, WHITE}, 1},
    {"ring2_white", {WHITE, BLACK, BLACK}, 0}, {"ring3_black", {HALF, BLACK, WHITE}, 1},
    {"ring3_white", {HALF, WHITE, BLACK}, 0},  {"ring4_black", {HALF, HALF, BLACK}, 1},
    {"ring4_white", {HALF, HALF, WHITE}, 0},
};

INSTANTIATE_TEST_SUITE_P(Decompose, Majority, ::testing::ValuesIn(majority_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Decompose, MajorityCountsOutsideAsWhite) {
  bm_ptr bm(bm_alloc(3, 3));
  bm_negate(bm.get());
  // at the corner (0, 0) only 3 of the 12 radius-2 ring pixels lie inside
  EXPECT_EQ(majority(bm.get(), 0, 0), 0);
  EXPECT_EQ(majority(bm.get(), 2, 2), 0); // 5 of 12 inside
}

// The table of hash_bit, from its definition: entry k is the lowest bit of
// k's inverse in GF(2^8) modulo 0x11B, entry 0 is 0.
std::vector<int> gf_inverse_table() {
  auto mul = [](unsigned a, unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; i++)
      if (b & (1u << i)) r ^= a << i;
    for (int i = 15; i >= 8; i--)
      if (r & (1u << i)) r ^= 0x11Bu << (i - 8);
    return r;
  };
  std::vector<int> t(256, 0);
  for (unsigned k = 1; k < 256; k++) {
    int found = 0;
    for (unsigned v = 1; v < 256; v++)
      if (mul(k, v) == 1) {
        t[k] = (int)(v & 1);
        found++;
      }
    EXPECT_EQ(found, 1) << k;
  }
  return t;
}

TEST(Decompose, HashBitTableFromDefinition) {
  std::vector<int> t = gf_inverse_table();
  std::vector<int> prefix = {0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1};
  EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 16), prefix);

  // With x = 0, z = y * 0x05A8EF93; choosing y = k / 0x05A8EF93 (mod 2^32)
  // makes z = k, so hash_bit(0, y) is the table entry k itself.
  uint32_t inv = 1;
  for (int i = 0; i < 5; i++) inv *= 2 - 0x05A8EF93u * inv; // Newton step mod 2^32
  ASSERT_EQ(inv * 0x05A8EF93u, 1u);
  for (uint32_t k = 0; k < 256; k++) EXPECT_EQ(hash_bit(0, (int32_t)(k * inv)), t[k]) << k;

  // Every byte of z takes part.
  const int32_t pts[][2] = {{1, 0}, {0, 1}, {-1, -1}, {12345, -678}, {INT32_MAX, INT32_MIN}};
  for (auto &p : pts) {
    uint32_t z = (((uint32_t)p[0] * 0x04B3E375u) ^ (uint32_t)p[1]) * 0x05A8EF93u;
    int want = t[z & 0xFF] ^ t[(z >> 8) & 0xFF] ^ t[(z >> 16) & 0xFF] ^ t[z >> 24];
    EXPECT_EQ(hash_bit(p[0], p[1]), want) << p[0] << "," << p[1];
  }
}

// Inverting the traced interior of a hole-free area on a blank bitmap
// reproduces the area, across word boundaries and at the right edge.
TEST(Decompose, XorPathInvertsExactlyTheInterior) {
  const picture shapes[] = {
      // starts right of a word boundary and reaches left of it
      {"......................................#########...............................",
       "..................................###########.................................",
       "...#################################..........................................",
       "...####...........................##########################################"},
      // touches column w - 1 and the top and bottom rows
      {"##################################################################",
       "................................................................##",
       "..............................####################################"},
      // a staircase, every vertical edge in a different column
      {"...............................#", "..............................##",
       ".............................###", "............................####",
       "...........................#####", "..........................######"},
  };
  for (picture pic : shapes) {
    for (std::string &row : pic) row.resize(pic[0].size(), '.');
    bm_ptr bm(bitmap_from_picture(pic));
    plist_ptr pl = decompose(bm.get(), 0, TURN_MINORITY);
    ASSERT_NE(pl, nullptr);
    ASSERT_EQ(pl->next, nullptr);
    bm_ptr scratch(bm_alloc(bm->w, bm->h));
    xor_path(scratch.get(), pl.get());
    EXPECT_EQ(to_picture(scratch.get()), pic);
    EXPECT_EQ(pl->area, count_black(bm.get()));
    xor_path(scratch.get(), pl.get());
    EXPECT_EQ(count_black(scratch.get()), 0);
    // and nothing was written into the padding bits
    for (int y = 0; y < scratch->h; y++)
      EXPECT_EQ(scratch->map[y * scratch->dy + scratch->dy - 1], 0u);
  }
}

// Two areas, each with two holes, each hole with an island.
TEST(Decompose, TreeAndFlatOrder) {
  picture pic = {"#########..#########", "#...#...#..#...#...#", "#.#.#.#.#..#.#.#.#.#",
                 "#...#...#..#...#...#", "#########..#########"};
  plist_ptr pl = decompose(pic, 0, TURN_MINORITY);
  // name each path by its sign and the column of its start
  auto name = [](const path_t *p) {
    return std::string(1, (char)p->sign) + std::to_string(p->priv->pt[0].x);
  };
  std::vector<std::string> got;
  for (const path_t *p : flat(pl.get())) got.push_back(name(p));
  std::vector<std::string> want = {"+0", "-1", "-5", "+11", "-12", "-16", "+2", "+6", "+13", "+17"};
  EXPECT_EQ(got, want);

  auto v = flat(pl.get());
  ASSERT_EQ(v.size(), 10u);
  const path_t *a = v[0], *b = v[3];
  EXPECT_EQ(a->sibling, b);
  EXPECT_EQ(b->sibling, nullptr);
  EXPECT_EQ(a->childlist, v[1]);
  EXPECT_EQ(v[1]->sibling, v[2]);
  EXPECT_EQ(v[2]->sibling, nullptr);
  EXPECT_EQ(b->childlist, v[4]);
  EXPECT_EQ(v[4]->sibling, v[5]);
  const path_t *islands[] = {v[6], v[7], v[8], v[9]};
  const path_t *holes[] = {v[1], v[2], v[4], v[5]};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(holes[i]->childlist, islands[i]);
    EXPECT_EQ(islands[i]->sibling, nullptr);
    EXPECT_EQ(islands[i]->childlist, nullptr);
  }
}

TEST(Decompose, IslandInHoleInArea) {
  picture pic = {"#######", "#.....#", "#.###.#", "#.###.#", "#.###.#", "#.....#", "#######"};
  plist_ptr pl = decompose(pic, 2, TURN_MINORITY);
  auto v = flat(pl.get());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]->sign, '+');
  EXPECT_EQ(v[0]->area, 49);
  EXPECT_EQ(v[1]->sign, '-');
  EXPECT_EQ(v[1]->area, 25);
  EXPECT_EQ(v[2]->sign, '+');
  EXPECT_EQ(v[2]->area, 9);
  EXPECT_EQ(v[0]->childlist, v[1]);
  EXPECT_EQ(v[1]->childlist, v[2]);
  EXPECT_EQ(v[0]->sibling, nullptr);
}

TEST(Decompose, TurdsizeKeepsOnlyLargerAreas) {
  // areas of 1, 2, 3 and 4 pixels
  picture pic = {"#.##.###.####"};
  for (int turd = -1; turd <= 4; turd++) {
    plist_ptr pl = decompose(pic, turd, TURN_MINORITY);
    std::vector<int> areas;
    for (const path_t *p : flat(pl.get())) areas.push_back(p->area);
    std::vector<int> want;
    for (int a = 1; a <= 4; a++)
      if (a > turd) want.push_back(a);
    EXPECT_EQ(areas, want) << "turdsize " << turd;
  }
}

// A bitmap whose rows all alias one row of words (dy = 0) stands for a huge
// black rectangle without the memory.
TEST(Decompose, AreaIsCappedAtInt32Max) {
  struct cap_case {
    int32_t h;
    int32_t area;
  } cases[] = {{32767, 2147418112}, {32768, INT32_MAX}, {32769, INT32_MAX}};
  std::vector<lumaric_word> row(65536 / 32, BM_ALLBITS);
  for (const cap_case &c : cases) {
    lumaric_bitmap_t bm{65536, c.h, 0, row.data()};
    path_t *p = trace_boundary(&bm, 0, c.h, '+', TURN_MINORITY);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->area, c.area) << c.h;
    EXPECT_EQ(p->priv->len, 2 * (65536 + c.h));
    path_free(p);
  }
}

#ifdef LUMARIC_TEST_HOOKS
// Point storage grows to 130, 299, 518, ... points: a 1-pixel-high bar of
// width w has 2w + 2 points; path_new adds two allocations.
TEST(Decompose, PointStorageGrowth) {
  struct growth_case {
    int w, reallocs;
  } cases[] = {{1, 1}, {64, 1}, {65, 2}, {148, 2}, {149, 3}, {258, 3}, {259, 4}};
  for (const growth_case &c : cases) {
    std::vector<lumaric_word> row((c.w + 31) / 32, BM_ALLBITS);
    lumaric_bitmap_t bm{c.w, 1, (int32_t)row.size(), row.data()};
    hook_guard guard(0);
    path_t *p = trace_boundary(&bm, 0, 1, '+', TURN_MINORITY);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->priv->len, 2 * c.w + 2);
    EXPECT_EQ(hook_calls, c.reallocs + 2) << "width " << c.w;
    path_free(p);
  }
}

TEST(Decompose, AllocationFailureLeavesNothing) {
  // a long bar (several reallocations) and a ring: four paths in all
  picture pic = {"###.........", "#.#.........", "###.........", "............",
                 "############", "............", "#.#........."};
  bm_ptr bm(bitmap_from_picture(pic));
  lumaric_param_t param{};
  param.turdsize = 0;
  param.turnpolicy = TURN_MINORITY;
  int total;
  {
    hook_guard guard(0);
    plist_ptr pl = decompose(bm.get(), 0, TURN_MINORITY);
    total = hook_calls;
  }
  ASSERT_GT(total, 8);
  for (int k = 1; k <= total; k++) {
    hook_guard guard(k);
    progress_t prog{};
    path_t sentinel{};
    path_t *plist = &sentinel;
    errno = 0;
    EXPECT_EQ(bm_to_pathlist(bm.get(), &plist, &param, &prog), -1) << k;
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(plist, &sentinel); // not written
  }
}
#endif

TEST(Decompose, PaddingBitsAndRowOrderDoNotMatter) {
  picture pic = {"..###...........................#####.##",
                 "#...#.#.........................####..#.",
                 "#.###.##.......................##.#...##"};
  bm_ptr bm(bitmap_from_picture(pic));
  std::string want = describe(decompose(bm.get(), 0, TURN_MINORITY).get());
  ASSERT_FALSE(want.empty());

  bm_ptr padded(bitmap_from_picture(pic));
  for (int y = 0; y < padded->h; y++) padded->map[y * padded->dy + 1] |= 0x00FFFFFFu;
  EXPECT_EQ(describe(decompose(padded.get(), 0, TURN_MINORITY).get()), want);

  // the same picture stored top row first (negative dy)
  picture flipped(pic.rbegin(), pic.rend());
  bm_ptr neg(bitmap_from_picture(flipped));
  bm_reverse_rows(neg.get());
  ASSERT_LT(neg->dy, 0);
  EXPECT_EQ(describe(decompose(neg.get(), 0, TURN_MINORITY).get()), want);
}

TEST(Decompose, EmptyBitmaps) {
  const int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {40, 3}};
  for (auto &s : sizes) {
    bm_ptr bm(bm_alloc(s[0], s[1]));
    std::vector<double> reports;
    progress_t prog{};
    prog.callback = [](double d, void *data) {
      static_cast<std::vector<double> *>(data)->push_back(d);
    };
    prog.data = &reports;
    prog.max = 1.0;
    lumaric_param_t param{};
    path_t sentinel{};
    path_t *plist = &sentinel;
    EXPECT_EQ(bm_to_pathlist(bm.get(), &plist, &param, &prog), 0);
    EXPECT_EQ(plist, nullptr);
    EXPECT_EQ(reports, std::vector<double>{1.0});
  }
}

TEST(Decompose, ProgressPerPathFound) {
  // paths found in rows 9, 5 and 0 of a 10-row bitmap
  picture pic(10, "....");
  pic[0] = "#...";
  pic[4] = "..#.";
  pic[9] = "...#";
  bm_ptr bm(bitmap_from_picture(pic));
  std::vector<double> reports;
  progress_t prog{};
  prog.callback = [](double d, void *data) {
    static_cast<std::vector<double> *>(data)->push_back(d);
  };
  prog.data = &reports;
  prog.max = 1.0;
  lumaric_param_t param{};
  param.turdsize = 2; // every path is a speck: progress counts them anyway
  path_t *plist = nullptr;
  ASSERT_EQ(bm_to_pathlist(bm.get(), &plist, &param, &prog), 0);
  EXPECT_EQ(plist, nullptr);
  std::vector<double> want = {1 - 9.0 / 10, 1 - 5.0 / 10, 1.0, 1.0};
  EXPECT_EQ(reports, want);
}

// Several threads cut the bitmap into boxes between white gaps and trace
// each on its own; under every policy that gives the paths, the order and
// the tree of one thread.  The pictures are grids of blocks of noise with
// gaps of 1 to 6 pixels: the majority rings read across the narrow ones.
TEST(Decompose, BoxesGiveTheWholeBitmapsPaths) {
  std::mt19937 rng(2027);
  for (int round = 0; round < 42; round++) {
    int gap = 1 + round % 6, side = 16 + (int)(rng() % 24), density = 40 + (int)(rng() % 20);
    int w = 260 + (int)(rng() % 100), h = 200 + (int)(rng() % 90);
    bm_ptr bm(bm_alloc(w, h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (x % (side + gap) < side && y % (side + gap) < side && (int)(rng() % 100) < density)
          bm_put_pixel(bm.get(), x, y, 1);
    int policy = round % 7, turdsize = round % 3 == 0 ? 3 : 0;
    SCOPED_TRACE("round " + std::to_string(round));
    plist_ptr one = decompose(bm.get(), turdsize, policy, 1);
    plist_ptr many = decompose(bm.get(), turdsize, policy, 7);
    ASSERT_FALSE(describe(one.get()).empty());
    EXPECT_EQ(describe(many.get()), describe(one.get()));
    auto a = flat(one.get()), b = flat(many.get());
    ASSERT_EQ(a.size(), b.size());
    auto index = [](const std::vector<const path_t *> &v, const path_t *p) {
      for (size_t k = 0; k < v.size(); k++)
        if (v[k] == p) return (int)k;
      return -1;
    };
    for (size_t k = 0; k < a.size(); k++) {
      EXPECT_EQ(index(a, a[k]->childlist), index(b, b[k]->childlist)) << k;
      EXPECT_EQ(index(a, a[k]->sibling), index(b, b[k]->sibling)) << k;
    }
  }
}

// Random bitmaps under every policy: the interiors of all paths XOR back to
// the bitmap, every path is in the flat list and in the tree once, signs
// alternate by depth, a child starts inside its parent, and the flat list
// runs generation by generation as the tree prescribes.
TEST(Decompose, RandomBitmapsInvariants) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 24; round++) {
    int w = 20 + (int)(rng() % 60), h = 5 + (int)(rng() % 30);
    int density = 30 + (int)(rng() % 40);
    bm_ptr bm(bm_alloc(w, h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) bm_put_pixel(bm.get(), x, y, (int)(rng() % 100) < density);
    int policy = round % 7;
    plist_ptr pl = decompose(bm.get(), 0, policy);
    auto v = flat(pl.get());
    SCOPED_TRACE("round " + std::to_string(round));

    bm_ptr acc(bm_alloc(w, h));
    for (const path_t *p : v) xor_path(acc.get(), p);
    EXPECT_EQ(to_picture(acc.get()), to_picture(bm.get()));

    bm_ptr scratch(bm_alloc(w, h));
    for (const path_t *p : v) {
      xor_path(scratch.get(), p);
      EXPECT_EQ(count_black(scratch.get()), p->area);
      for (const path_t *c = p->childlist; c; c = c->sibling) {
        EXPECT_NE(c->sign, p->sign);
        EXPECT_TRUE(bm_get_pixel(scratch.get(), c->priv->pt[0].x, c->priv->pt[0].y - 1));
      }
      xor_path(scratch.get(), p);
    }

    // the tree, walked depth first, holds every path once
    std::set<const path_t *> in_tree;
    std::vector<const path_t *> stack;
    for (const path_t *p = pl.get(); p; p = p->sibling) {
      EXPECT_EQ(p->sign, '+');
      stack.push_back(p);
    }
    while (!stack.empty()) {
      const path_t *p = stack.back();
      stack.pop_back();
      EXPECT_TRUE(in_tree.insert(p).second);
      for (const path_t *c = p->childlist; c; c = c->sibling) stack.push_back(c);
    }
    EXPECT_EQ(in_tree.size(), v.size());
    EXPECT_EQ(std::set<const path_t *>(v.begin(), v.end()), in_tree);

    // expected flat order from the tree
    std::vector<const path_t *> order, queue = {pl.get()};
    for (size_t i = 0; i < queue.size(); i++)
      for (const path_t *p = queue[i]; p; p = p->sibling) {
        order.push_back(p);
        for (const path_t *c = p->childlist; c; c = c->sibling) {
          order.push_back(c);
          if (c->childlist) queue.push_back(c->childlist);
        }
      }
    if (!pl) order.clear();
    EXPECT_EQ(order, v);
  }
}

} // namespace

// The memory budget counts what the paths found keep, their records and
// points, on one thread and on several.
TEST(Decompose, ChargesThePathsItKeeps) {
  bm_ptr bm(testsupport::noise_bitmap(200, 200, 50));
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    memory_budget budget(0);
    plist_ptr plist(nullptr);
    {
      budget_scope scope(&budget);
      plist = decompose(bm.get(), 2, TURN_MINORITY, threads);
    }
    long long kept = 0;
    for (path_t *p = plist.get(); p; p = p->next)
      kept += (long long)(sizeof(path_t) + sizeof(privpath_t) + p->priv->len * sizeof(point_t));
    EXPECT_GT(kept, 0);
    EXPECT_GE(budget.used.load(), kept);
  }
}
