// Purpose: tests of the vt100 and simplified progress bars: labels, exact
// drawings, the redraw limit and the treatment of out-of-range reports.
#include <gtest/gtest.h>

#include <string>

#include "lumaric/progress_bar.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The sequence moves the cursor to the first column, so the next drawing overwrites the last one.
// It ends each vt100 drawing, which lets a test count drawings by counting it.
const std::string ESC_G = "\033[G";

// The first n of 40 cells are filled. n must lie in 0..40, because a negative count cast to size_t
// becomes huge and the string constructor throws.
std::string bar(int n) { return std::string((size_t)n, '=') + std::string((size_t)(40 - n), ' '); }

// Labels of 21 or more characters pass unchanged; without the size check the unsigned subtraction
// would wrap.
std::string pad21(const std::string &label) {
  return label + std::string(label.size() < 21 ? 21 - label.size() : 0, ' ');
}

// Runs a whole bar: init, the reports, term; returns what went to stderr.
std::string run_bar(const progress_bar_t &pb, const char *name, int count,
                    std::initializer_list<double> reports) {
  lumaric_progress_t prog{};
  CaptureStderr();
  // EXPECT is used because the ASSERT macros cannot return from a function with a result.
  EXPECT_EQ(0, pb.init(&prog, name, count));
  for (double d : reports) prog.callback(d, prog.data);
  pb.term(&prog);
  return GetCapturedStderr();
}

struct label_case {
  const char *filename;
  int count;
  const char *label;
};

class Label : public testing::TestWithParam<label_case> {};

TEST_P(Label, SimplifiedBarStartsWithLabel) {
  const label_case &c = GetParam();
  // With no reports, term alone has to draw all 40 characters.
  std::string out = run_bar(progress_bar_simplified, c.filename, c.count, {});
  EXPECT_EQ(out, pad21(c.label) + " |" + std::string(40, '=') + "| 100%\n");
}

// Only the part after the last slash is shown. 20 characters and the colon just fill 21 columns; a
// name of 21 is cut to its first 17 plus "...". A nonzero count replaces the name by the page
// count + 1, so 2 gives p.3.
INSTANTIATE_TEST_SUITE_P(
    Names, Label,
    testing::Values(label_case{"/tmp/scan-of-a-very-long-document-name.pbm", 0,
                               "scan-of-a-very-lo...:"},
                    label_case{"dir/abcdefghijklmnopqrst", 0, "abcdefghijklmnopqrst:"},
                    label_case{"abcdefghijklmnopqrstu", 0, "abcdefghijklmnopq...:"},
                    label_case{"a/b/scan.pbm", 0, "scan.pbm:"}, label_case{"stdin", 0, "stdin:"},
                    label_case{"-", 0, "-:"}, label_case{"dir/", 0, ":"},
                    label_case{"scan.pbm", 2, " (p.3):"}, label_case{"scan.pbm", 1, " (p.2):"}));

TEST(Vt100Bar, DrawsInPlaceAndSkipsSmallSteps) {
  // 0.512 * 40 = 20.48 still fills 20 cells, so it draws nothing; 0.53 * 40 = 21.2 fills one more.
  std::string out = run_bar(progress_bar_vt100, "scan.pbm", 0, {0.5, 0.512, 0.53, 1.0});
  std::string label = pad21("scan.pbm:");
  std::string expect = label + " |" + bar(0) + "| 0% " + ESC_G +    // start
                       label + " |" + bar(20) + "| 50% " + ESC_G +  // 0.5
                       label + " |" + bar(21) + "| 53% " + ESC_G +  // 0.53
                       label + " |" + bar(40) + "| 100% " + ESC_G + // 1
                       "\n";
  EXPECT_EQ(out, expect);
}

TEST(Vt100Bar, InitFillsProgressRecord) {
  lumaric_progress_t prog{};
  // Nonzero values beforehand show that init itself sets these fields.
  prog.min = 5;
  prog.epsilon = 3;
  CaptureStderr();
  ASSERT_EQ(0, progress_bar_vt100.init(&prog, "x", 0));
  EXPECT_NE(prog.callback, nullptr);
  EXPECT_NE(prog.data, nullptr);
  EXPECT_EQ(prog.min, 0);
  EXPECT_EQ(prog.max, 1);
  EXPECT_EQ(prog.epsilon, 0);
  progress_bar_vt100.term(&prog);
  // Ends the capture, since GoogleTest allows one stderr capture at a time.
  GetCapturedStderr();
}

// However often the library reports, a bar redraws at most 41 times.
TEST(Vt100Bar, RedrawsAtMostOncePerCharacter) {
  lumaric_progress_t prog{};
  CaptureStderr();
  ASSERT_EQ(0, progress_bar_vt100.init(&prog, "x", 0));
  for (int i = 0; i <= 10000; i++) prog.callback(i / 10000.0, prog.data);
  progress_bar_vt100.term(&prog);
  std::string out = GetCapturedStderr();
  size_t draws = 0;
  for (size_t p = out.find(ESC_G); p != std::string::npos; p = out.find(ESC_G, p + 1)) draws++;
  // The widths 0 to 40 make 41 drawings; the one for 0 comes from init, and term adds none.
  EXPECT_EQ(draws, 41u);
}

TEST(Vt100Bar, OutOfRangeReportsAreClamped) {
  // -0.5 counts as 0, which init has already drawn, so only 1.7 causes a redraw.
  std::string out = run_bar(progress_bar_vt100, "x", 0, {-0.5, 1.7});
  std::string label = pad21("x:");
  EXPECT_EQ(out, label + " |" + bar(0) + "| 0% " + ESC_G + label + " |" + bar(40) + "| 100% " +
                     ESC_G + "\n");
}

TEST(SimplifiedBar, AppendsOnlyNewCharacters) {
  lumaric_progress_t prog{};
  CaptureStderr();
  ASSERT_EQ(0, progress_bar_simplified.init(&prog, "x", 0));
  std::string start = GetCapturedStderr();
  EXPECT_EQ(start, pad21("x:") + " |");
  CaptureStderr();
  prog.callback(0.5, prog.data);
  prog.callback(0.512, prog.data);
  prog.callback(0.55, prog.data);
  // 0.5 gives 20 characters, 0.512 none and 0.55 two more; term then adds the missing 18.
  EXPECT_EQ(GetCapturedStderr(), std::string(22, '='));
  CaptureStderr();
  progress_bar_simplified.term(&prog);
  EXPECT_EQ(GetCapturedStderr(), std::string(18, '=') + "| 100%\n");
}

TEST(SimplifiedBar, OutOfRangeReportsNeverPassFortyCharacters) {
  // Printed characters are not taken back, so the fall to -3.0 and the rise after it must add
  // nothing.
  std::string out = run_bar(progress_bar_simplified, "x", 0, {2.0, 1.0, -3.0, 5.0});
  EXPECT_EQ(out, pad21("x:") + " |" + std::string(40, '=') + "| 100%\n");
}

} // namespace
