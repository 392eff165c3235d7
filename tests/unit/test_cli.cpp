// Tests of the command-line module shared by both programs: derived output
// names.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.h"

namespace {

// Passes an input name and a target extension through one parameterised test and compares the
// derived name with the expected text exactly.
struct name_case {
  const char *in, *ext, *out;
};

class DerivedName : public testing::TestWithParam<name_case> {};

TEST_P(DerivedName, FromInput) {
  EXPECT_EQ(derive_outname(GetParam().in, GetParam().ext), GetParam().out);
}

// The last extension is replaced, but a dot in a directory part is not one. A result equal to the
// input gains "-out", so the input is not overwritten, and "-" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, DerivedName,
    testing::Values(name_case{"a.pgm", ".pbm", "a.pbm"}, name_case{"b.ppm", ".pbm", "b.pbm"},
                    name_case{"a.pbm", ".pbm", "a.pbm-out"},
                    name_case{"x.pgm", ".pgm", "x.pgm-out"}, name_case{"pic", ".pbm", "pic.pbm"},
                    name_case{"a.b.c", ".pgm", "a.b.pgm"},
                    name_case{"photos.old/pic", ".pbm", "photos.old/pic.pbm"},
                    name_case{"../pic", ".pbm", "../pic.pbm"},
                    name_case{"dir.d/a.bmp", ".pbm", "dir.d/a.pbm"}, name_case{"-", ".pbm", "-"}));

} // namespace
