// Long options abbreviated as they were unambiguous before newer options
// came (--out beside --output-dir, --st beside --stroke-width) mean what
// they meant: the same output as the option spelled out; an argument that
// looks like such an abbreviation stays an argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::run;
using testsupport::run_result;

struct abbreviation_case {
  const char *name;
  const char *bin;
  std::vector<std::string> abbreviated, spelled; // the arguments before the input
};

const std::string SQUARE = testsupport::pbm_from_picture({"......", ".##...", ".####.", "......"});

const abbreviation_case cases[] = {
    {"Output", LUMARIC_BIN, {"-s", "--out", "-"}, {"-s", "--output", "-"}},
    {"OutputWithValue", LUMARIC_BIN, {"-s", "--outpu=-"}, {"-s", "--output=-"}},
    {"Unit", LUMARIC_BIN, {"-s", "--u", "1"}, {"-s", "--unit", "1"}},
    {"Fillcolor", LUMARIC_BIN, {"-s", "--fil", "#ff0000"}, {"-s", "--fillcolor", "#ff0000"}},
    {"Stretch", LUMARIC_BIN, {"-s", "--str", "2"}, {"-s", "--stretch", "2"}},
    {"MaxPixels", LUMARIC_BIN, {"-s", "--max", "100"}, {"-s", "--max-pixels", "100"}},
    {"Cleartext", LUMARIC_BIN, {"--cl"}, {"--cleartext"}},
    {"License", LUMARIC_BIN, {"--li"}, {"--license"}},
    {"Version", LUMARIC_BIN, {"--v"}, {"--version"}},
    {"ArgumentLeftAlone",
     LUMARIC_BIN,
     {"-s", "-C", "#00ff00", "-b", "svg"},
     {"-s", "-C", "#00ff00", "-b", "svg"}},
    {"GreyfoldOutput", GREYFOLD_BIN, {"--out", "-"}, {"--output", "-"}},
    {"GreyfoldFilter", GREYFOLD_BIN, {"--f", "2"}, {"--filter", "2"}},
};

class Abbreviation : public testing::TestWithParam<abbreviation_case> {};

TEST_P(Abbreviation, MeansTheOptionItAbbreviated) {
  const abbreviation_case &c = GetParam();
  auto go = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv = {c.bin};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-");
    return run(argv, SQUARE);
  };
  run_result want = go(c.spelled), got = go(c.abbreviated);
  EXPECT_EQ(want.status, 0) << want.err;
  EXPECT_EQ(got.status, want.status) << got.err;
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.out, want.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Abbreviation, testing::ValuesIn(cases),
                         [](const auto &param) { return std::string(param.param.name); });

// An abbreviation that is the value of an option is not spelled out: -o
// takes "--out" as the output's name.
TEST(Abbreviation, OptionArgumentIsLeftAlone) {
  std::string dir = testsupport::temp_dir();
  run_result r = run({LUMARIC_BIN, "-s", "-o", "--out", "-"}, SQUARE, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testsupport::read_file(dir + "/--out").empty());
}

} // namespace
