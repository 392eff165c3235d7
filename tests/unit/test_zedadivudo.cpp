// Purpose: the public tracing interface: version, default parameters,
// progress sub-range arithmetic, and traces of empty and small bitmaps.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/progress.h"
#include "test_support.h"
#include "zedadivudo/zedadivudo.h"

namespace {

using testsupport::bm_ptr;

// Lets the smart pointer release the record through the library's own function, also when a failed
// assertion leaves the test early.
struct state_deleter {
  void operator()(lumaric_state_t *st) const { lumaric_state_free(st); }
};
using state_ptr = std::unique_ptr<lumaric_state_t, state_deleter>;
struct param_deleter {
  void operator()(lumaric_param_t *p) const { lumaric_param_free(p); }
};
using param_ptr = std::unique_ptr<lumaric_param_t, param_deleter>;

// Progress callback that appends each value; data must point to a std::vector<double> that
// outlives the calls.
void record(double d, void *data) { static_cast<std::vector<double> *>(data)->push_back(d); }

TEST(Zedadivudo, Version) { EXPECT_STREQ(lumaric_version(), "zedadivudo 1.16"); }

TEST(Zedadivudo, Defaults) {
  param_ptr p(lumaric_param_default());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->turdsize, 2);
  EXPECT_EQ(p->turnpolicy, TURN_MINORITY);
  // Pins the number behind the enumerator as well, so reordering the enum fails here even though
  // the line above would still pass.
  EXPECT_EQ(p->turnpolicy, 4);
  EXPECT_EQ(p->alphamax, 1.0);
  EXPECT_EQ(p->opticurve, 1);
  EXPECT_EQ(p->opttolerance, 0.2);
  EXPECT_EQ(p->progress.callback, nullptr);
  EXPECT_EQ(p->progress.data, nullptr);
  EXPECT_EQ(p->progress.min, 0.0);
  EXPECT_EQ(p->progress.max, 1.0);
  EXPECT_EQ(p->progress.epsilon, 0.0);
  // every call gives a record of its own
  p->turdsize = 7;
  param_ptr q(lumaric_param_default());
  EXPECT_EQ(q->turdsize, 2);
}

// Starts d_prev at min, so the first value to be reported must reach min + epsilon. The vector is
// borrowed and has to outlive the returned record.
progress_t recorder(std::vector<double> *out, double min, double max, double epsilon) {
  progress_t p{};
  p.callback = record;
  p.data = out;
  p.min = min;
  p.max = max;
  p.epsilon = epsilon;
  p.d_prev = min;
  return p;
}

// progress_report: scaled value, suppressed below d_prev + epsilon, a
// fraction of exactly 1.0 always reported.
struct report_case {
  const char *name;
  double min, max, epsilon;
  std::vector<double> fractions;
  std::vector<double> want;
};

class ProgressReport : public ::testing::TestWithParam<report_case> {};

TEST_P(ProgressReport, ReportsScaledValues) {
  const report_case &c = GetParam();
  std::vector<double> got;
  progress_t p = recorder(&got, c.min, c.max, c.epsilon);
  // One record serves all fractions of a case, so each report moves the threshold for the next
  // one.
  for (double d : c.fractions) progress_report(d, &p);
  // Doubles are compared exactly. This is why the expected values in the table are written as min
  // * (1 - d) + max * d instead of as rounded decimals.
  EXPECT_EQ(got, c.want);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

// In "epsilon", 0.1 is below 0.3 and dropped; 0.3 is reported and moves the threshold to 0.6, so
// 0.5 is dropped; 0.7 moves it to 1.0, so 0.9 is dropped. In "unit" the repeated 0.25 equals the
// threshold and still counts. A NaN is dropped without spoiling the threshold for the 0.5 after
// it.
const report_case report_cases[] = {
    {"unit", 0, 1, 0, {0.0, 0.25, 0.25, 1.0}, {0.0, 0.25, 0.25, 1.0}},
    {"scaled", 2, 4, 0, {0.5, 1.0}, {2 * (1 - 0.5) + 4 * 0.5, 4.0}},
    {"epsilon", 0, 1, 0.3, {0.1, 0.3, 0.5, 0.7, 0.9, 1.0}, {0.3, 0.7, 1.0}},
    {"backwards", 0, 1, 0, {0.5, 0.4, 1.0, 1.0}, {0.5, 1.0, 1.0}},
    {"one_always", 0, 1, 5.0, {0.9, 1.0}, {1.0}},
    {"nan_is_below", 0, 1, 0, {NaN, 0.5}, {0.5}},
};

// The name field becomes the suffix of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Zedadivudo, ProgressReport, ::testing::ValuesIn(report_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Zedadivudo, ProgressNullCallbackDoesNothing) {
  progress_t parent{}, child{};
  child.callback = record; // overwritten
  progress_report(0.5, &parent);
  // A parent without a callback must give a child without one, whatever the child held before.
  progress_range_enter(0.0, 0.5, &parent, &child);
  EXPECT_EQ(child.callback, nullptr);
  progress_range_leave(&parent, &child);
}

TEST(Zedadivudo, ProgressSubRanges) {
  std::vector<double> got;
  progress_t parent = recorder(&got, 2, 4, 0.1);
  // Moved away from min so that the check on the child's d_prev can tell a value copied from the
  // parent from one reset to the start of a range.
  parent.d_prev = 2.5;
  progress_t child{};
  progress_range_enter(0.1, 1.0, &parent, &child);
  EXPECT_EQ(child.callback, record);
  EXPECT_EQ(child.data, &got);
  // The sub-range is mapped onto the parent's scale: its start is 2 * 0.9 + 4 * 0.1 = 2.2 and its
  // end is 4. That width of 1.8 is well above epsilon, so the child stays enabled.
  EXPECT_EQ(child.min, 2 * (1 - 0.1) + 4 * 0.1);
  EXPECT_EQ(child.max, 2 * (1 - 1.0) + 4 * 1.0);
  EXPECT_EQ(child.epsilon, 0.1);
  EXPECT_EQ(child.d_prev, 2.5);
  // Halfway between 2.2 and 4 is 3.1, which passes the threshold 2.5 + 0.1.
  progress_report(0.5, &child);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], child.min * (1 - 0.5) + child.max * 0.5);
  progress_range_leave(&parent, &child);
  // Leaving hands the child's last reported value back, so the parent's next report is spaced from
  // it and not from the old 2.5.
  EXPECT_EQ(parent.d_prev, got[0]);

  // narrower than epsilon: disabled, and its end is reported on leaving
  got.clear();
  parent = recorder(&got, 0, 1, 0.2);
  // The width 0.15 is less than epsilon 0.2, so reports from inside would be too close together to
  // matter.
  progress_range_enter(0.3, 0.45, &parent, &child);
  EXPECT_EQ(child.callback, nullptr);
  EXPECT_EQ(child.b, 0.45);
  // The child reported nothing, so leaving has to report the end itself: 0.45 passes the parent's
  // threshold of 0 + 0.2.
  progress_range_leave(&parent, &child);
  EXPECT_EQ(got, std::vector<double>{0.45});
  EXPECT_EQ(parent.d_prev, 0.45);
}

struct trace_progress_case {
  const char *name;
  double min, max, epsilon;
  std::vector<double> want;
};

class TraceProgress : public ::testing::TestWithParam<trace_progress_case> {};

// An all-white bitmap: no paths, and only the ends of the two sub-ranges.
TEST_P(TraceProgress, AllWhite) {
  const trace_progress_case &c = GetParam();
  bm_ptr bm(bm_alloc(50, 20));
  param_ptr param(lumaric_param_default());
  std::vector<double> got;
  param->progress.callback = record;
  param->progress.data = &got;
  param->progress.min = c.min;
  param->progress.max = c.max;
  param->progress.epsilon = c.epsilon;
  state_ptr st(lumaric_trace(param.get(), bm.get()));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->status, TRACE_OK);
  // A null list together with TRACE_OK means that nothing was found; it is not a failure.
  EXPECT_EQ(st->plist, nullptr);
  EXPECT_EQ(st->priv, nullptr);
  // The whole sequence is compared, so an extra or repeated report fails as well as a missing one.
  EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Zedadivudo, TraceProgress,
    ::testing::Values(trace_progress_case{"unit", 0, 1, 0, {0.1, 1.0}},
                      // decomposition's tenth is narrower than epsilon: its
                      // end (0.1 < 0 + 0.5) is suppressed
                      trace_progress_case{"coarse", 0, 1, 0.5, {1.0}},
                      trace_progress_case{"scaled", 10, 20, 0, {10 * (1 - 0.1) + 20 * 0.1, 20.0}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Zedadivudo, EmptyBitmapsTrace) {
  // Each dimension is zero alone and both are zero together, since a check of only one of them
  // would miss a case.
  const int32_t sizes[][2] = {{0, 0}, {0, 10}, {10, 0}};
  param_ptr param(lumaric_param_default());
  for (auto &s : sizes) {
    bm_ptr bm(bm_alloc(s[0], s[1]));
    state_ptr st(lumaric_trace(param.get(), bm.get()));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->status, TRACE_OK);
    EXPECT_EQ(st->plist, nullptr);
  }
}

// Null records are refused or ignored, never dereferenced.
TEST(Zedadivudo, NullArguments) {
  lumaric_state_free(nullptr);
  lumaric_param_free(nullptr);
  bm_ptr bm(bm_alloc(8, 8));
  param_ptr param(lumaric_param_default());
  // Cleared before each call, so that EINVAL can only come from the call under test.
  errno = 0;
  EXPECT_EQ(lumaric_trace(nullptr, bm.get()), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(lumaric_trace(param.get(), nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// Bitmaps that break the header's preconditions give null and EINVAL before
// any row is read (the sanitizer build catches a read beyond the words); the
// edge cases just inside them trace.
struct bitmap_case {
  const char *name;
  // The sizes are in pixels and dy is the step in words from one row to the next; it may be
  // negative, with row 0 then last in memory.
  int32_t w, h, dy;
  bool null_map;
  bool valid;
};

class TraceBitmapCheck : public ::testing::TestWithParam<bitmap_case> {};

TEST_P(TraceBitmapCheck, RefusesWhatCannotBeRead) {
  const bitmap_case &c = GetParam();
  // exactly the words the case claims, all black, so that a read past them
  // is an overflow
  int64_t ady = c.dy < 0 ? -(int64_t)c.dy : c.dy;
  // The stride was widened to 64 bits before being negated because -INT32_MIN does not fit in 32.
  // A negative height counts as no rows, and a null map claims no memory, which keeps the huge
  // case from allocating anything.
  size_t words = c.null_map ? 0 : (size_t)(ady * (c.h > 0 ? c.h : 0));
  // At least one element, so that block.data() is not null when a case with a map claims no words.
  std::vector<lumaric_word> block(words ? words : 1, BM_ALLBITS);
  lumaric_bitmap_t bm{c.w, c.h, c.dy, nullptr};
  // With a negative stride the map points to the last row in memory: for h = 3 and dy = -2 it is
  // &block[4], and row 2 then lies at block[0].
  if (!c.null_map) bm.map = c.dy < 0 && c.h > 0 ? &block[(c.h - 1) * ady] : block.data();
  param_ptr param(lumaric_param_default());
  errno = 0;
  state_ptr st(lumaric_trace(param.get(), &bm));
  if (c.valid) {
    ASSERT_NE(st, nullptr) << std::strerror(errno);
    EXPECT_EQ(st->status, TRACE_OK);
  } else {
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
}

// The cases put 32 pixels in a word: width 33 is refused with a stride of 1 and accepted with 2,
// and width 65 is refused with -2 while 64 is accepted. A null map is accepted only where height
// times stride claims no words: 5 rows of stride 0 pass, but 2 rows of stride 3 do not, even at
// width 0.
const bitmap_case bitmap_cases[] = {
    {"stride_short_of_a_row", 33, 4, 1, false, false},
    {"negative_stride_short_of_a_row", 65, 3, -2, false, false},
    {"zero_stride_with_width", 1, 1, 0, false, false},
    {"negative_width", -1, 4, 1, false, false},
    {"negative_height", 8, -1, 1, false, false},
    {"null_map_with_rows", 8, 2, 1, true, false},
    {"null_map_wide_stride_no_width", 0, 2, 3, true, false},
    {"size_beyond_memory", 32, INT32_MAX, INT32_MAX, true, false},
    {"most_negative_stride", 1, 2, INT32_MIN, true, false},
    {"exact_stride", 33, 4, 2, false, true},
    {"exact_negative_stride", 64, 3, -2, false, true},
    {"wider_stride", 10, 3, 5, false, true},
    {"null_map_no_width", 0, 5, 0, true, true},
    {"null_map_no_height", 40, 0, 2, true, true},
};

INSTANTIATE_TEST_SUITE_P(Zedadivudo, TraceBitmapCheck, ::testing::ValuesIn(bitmap_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// No parameter value, however absurd, makes a trace fail or misbehave (the
// sanitizer build checks the arithmetic): every path gets a closed curve.
TEST(Zedadivudo, AnyParameterValueTraces) {
  const double inf = std::numeric_limits<double>::infinity();
  const double reals[] = {NaN, inf, -inf, -1.0, 0.0, 4.0 / 3, 1e300};
  const int32_t ints[] = {INT32_MIN, -1, 0, 7, INT32_MAX};
  // One bitmap serves all 7 * 7 * 5 = 245 traces, which relies on a trace leaving its input
  // unchanged.
  bm_ptr bm(testsupport::bitmap_from_picture(
      {"#####.....", "#...#..##.", "#.#.#.###.", "#...#..#..", "#####....#"}));
  param_ptr param(lumaric_param_default());
  for (double alphamax : reals)
    for (double opttolerance : reals)
      for (int32_t i : ints) {
        param->alphamax = alphamax;
        param->opttolerance = opttolerance;
        param->turnpolicy = i;
        // A limit of INT32_MAX would discard every path in so small a picture, and the check for a
        // non-null list below would fail.
        param->turdsize = i == INT32_MAX ? 0 : i; // keep the paths
        param->opticurve = i;
        state_ptr st(lumaric_trace(param.get(), bm.get()));
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->status, TRACE_OK);
        ASSERT_NE(st->plist, nullptr);
        // Holes and outlines share this list, so following next reaches them all.
        for (const lumaric_path_t *p = st->plist; p; p = p->next) {
          ASSERT_GT(p->curve.n, 0) << alphamax << " " << opttolerance << " " << i;
          for (int k = 0; k < p->curve.n; k++)
            ASSERT_TRUE(p->curve.tag[k] == TAG_CURVE || p->curve.tag[k] == TAG_CORNER);
        }
      }
}

// A small picture traces to closed curves; neither the bitmap (padding
// bits included) nor the parameters change; progress rises to exactly 1.0.
TEST(Zedadivudo, TraceLeavesInputsAndReportsProgress) {
  bm_ptr bm(
      testsupport::bitmap_from_picture({"..........", ".########.", ".#......#.", ".#..###.#.",
                                        ".#......#.", ".########.", ".........."}));
  // Ten columns fit in one 32-bit word, so map[y] is the whole row. Column 0 is the top bit and
  // the low 32 - 10 = 22 bits are padding; setting them makes a tracer that reads past column 9
  // find extra black pixels.
  for (int y = 0; y < bm->h; y++) bm->map[y] |= 0x003FFFFFu; // padding beyond column 9
  std::vector<lumaric_word> before(bm->map, bm->map + bm->h);
  param_ptr param(lumaric_param_default());
  std::vector<double> got;
  param->progress.callback = record;
  param->progress.data = &got;
  // Taken after the last setting, so that any difference found later comes from the trace.
  lumaric_param_t param_before = *param;

  state_ptr st(lumaric_trace(param.get(), bm.get()));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->status, TRACE_OK);
  EXPECT_EQ(std::vector<lumaric_word>(bm->map, bm->map + bm->h), before);
  EXPECT_EQ(std::memcmp(&param_before, param.get(), sizeof param_before), 0);

  int n = 0;
  for (const lumaric_path_t *p = st->plist; p; p = p->next, n++) {
    ASSERT_GT(p->curve.n, 0);
    for (int i = 0; i < p->curve.n; i++)
      EXPECT_TRUE(p->curve.tag[i] == TAG_CURVE || p->curve.tag[i] == TAG_CORNER);
  }
  EXPECT_EQ(n, 3); // frame, its hole, the bar inside
  ASSERT_FALSE(got.empty());
  // Equal neighbours are allowed, because epsilon keeps its default of 0 and a repeated value then
  // reaches the threshold.
  for (size_t i = 1; i < got.size(); i++) EXPECT_LE(got[i - 1], got[i]);
  EXPECT_GE(got.front(), 0.0);
  EXPECT_EQ(got.back(), 1.0);
  bool decomposition_end = false;
  // An exact comparison works here: with the default range the end of the first tenth is 0 * 0.9 +
  // 1 * 0.1, which is the same double as 0.1.
  for (double d : got) decomposition_end |= d == 0.1;
  EXPECT_TRUE(decomposition_end);
}

} // namespace
