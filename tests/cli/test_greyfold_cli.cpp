// End-to-end tests of the greyfold program: options and their messages,
// usage and version, derived output names, multi-image inputs, reader
// failures and failing output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "messages.h"
#include "test_support.h"

using testsupport::read_file;
using testsupport::run;
using testsupport::run_result;
using testsupport::temp_dir;
using testsupport::write_file;

namespace {

// Runs the greyfold binary as a child process and compares its exit status, standard error and
// output bytes with exact expectations. Inputs are built in memory by pgm() and picture(), then go
// in on standard input or through files in a temporary folder. Image output goes back through
// split_images(), so a test can check the count, kind, size and data of what was written. Status 1
// stands for a refused option, 2 for a failure at run time, and warnings leave it at 0.
const std::string GF = GREYFOLD_BIN;

// Raw PGM of w x h samples, maxval 255.
std::string pgm(int w, int h, const std::vector<int> &samples) {
  // The one newline after 255 ends the header; the samples follow as raw bytes. The number of
  // samples is not compared with w * h, so the caller must pass matching ones. pgm(0, 0, {}) gives
  // a header alone.
  std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int v : samples) s += (char)v;
  return s;
}

// A small grey picture: a dark square on a light ground.
std::string picture(int w = 12, int h = 10) {
  // Rows go from the top down, as PGM stores them. The dark samples (30) fill columns 3 to 7 and
  // rows 2 to 6, the rest is 220. A smaller picture keeps just the part that fits: 4 x 3 has one
  // dark sample, at column 3 of row 2.
  std::vector<int> v;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) v.push_back(x >= 3 && x < 8 && y >= 2 && y < 7 ? 30 : 220);
  return pgm(w, h, v);
}

// One image of an output stream: kind ("P4" or "P5"), size, data bytes.
struct image {
  std::string kind;
  int w = 0, h = 0;
  std::string data;
};

// The images written one after another by greyfold (headers "P4\n%d %d\n"
// and "P5\n%d %d 255\n"); an unparsable rest ends the list with kind "?".
std::vector<image> split_images(const std::string &s) {
  // Each pass either moves pos past a header or leaves the loop, so the walk ends on malformed
  // output too.
  std::vector<image> out;
  size_t pos = 0;
  while (pos < s.size()) {
    image im;
    int n = 0;
    // Room for the one digit that %1[45] stores and its terminating null.
    char kind[3] = {0};
    // %n is not counted in the result, so 3 means kind, width and height were all read. It stands
    // before the separator because a blank in the format would skip any white space, and the exact
    // bytes after the height are to be checked.
    if (std::sscanf(s.c_str() + pos, "P%1[45]\n%d %d%n", kind, &im.w, &im.h, &n) != 3) {
      // The unread rest is kept as data, so stray bytes show up as an extra image and upset the
      // counts the tests expect.
      out.push_back(image{"?", 0, 0, s.substr(pos)});
      break;
    }
    im.kind = std::string("P") + kind;
    pos += n;
    // A P4 header ends after the size; P5 also carries the maximum value, on the same line.
    const std::string rest = im.kind == "P4" ? "\n" : " 255\n";
    if (s.compare(pos, rest.size(), rest) != 0) {
      out.push_back(image{"?", 0, 0, s.substr(pos)});
      break;
    }
    pos += rest.size();
    // P4 packs eight pixels to a byte and pads each row to a whole byte: 12 x 10 takes 2 * 10 = 20
    // bytes. P5 takes one byte a sample, 120 for the same size.
    size_t len = im.kind == "P4" ? (size_t)((im.w + 7) / 8) * im.h : (size_t)im.w * im.h;
    // substr stops at the end of the string, so a last image that is cut off is listed with fewer
    // data bytes; pos then lies past the end and the loop stops.
    im.data = s.substr(pos, len);
    pos += len;
    out.push_back(im);
  }
  return out;
}

TEST(GreyfoldCli, UsageVersionLicense) {
  run_result r = run({GF, "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match at the start only, which makes this a prefix test. ASSERT ends
  // the test here, since the checks below cut the text after its first line.
  ASSERT_EQ(r.out.rfind("greyfold 1.16", 0), 0u) << r.out;
  std::string rest = r.out.substr(r.out.find('\n') + 1);
  const std::string head = "Usage: greyfold [options] [file...]\n"
                           "Options:\n"
                           " -h, --help           - print this help message and exit\n";
  EXPECT_EQ(rest.substr(0, head.size()), head);
  EXPECT_NE(rest.find(" -x, --nodefaults     - turn off default options\n"), std::string::npos);
  EXPECT_NE(rest.find(" -i, --invert         - invert the input (undo 'blackboard' effect)\n"),
            std::string::npos);
  const std::string tail =
      " -g, --grey           - no bilevel conversion, output a greymap\n"
      "Input:\n"
      " --max-pixels <n>     - refuse images of more pixels (default 2500000000)\n"
      "\n" MSG_FORMATS "The default options are: -f 4 -s 2 -3 -t 0.45\n";
  // Must come before the next line: with a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  ASSERT_GE(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
  // The options between head and tail are mostly not compared word for word; the line count makes
  // an added or dropped line show. Adding an option to the help means changing this number.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 34);

  r = run({GF, "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "greyfold 1.16\n");
  r = run({GF, "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, testsupport::read_file(LICENSE_FILE)); // the same text as lumaric's
  EXPECT_EQ(run({GF, "--license"}).out, r.out);
}

struct bad_option {
  std::vector<std::string> args;
  std::string err; // exact, or the ending for the parser's own complaint
  bool exact;
};

class GreyfoldBadOption : public testing::TestWithParam<bad_option> {};

// A valid picture is on standard input, so the status and the empty output come from the option
// alone and not from a bad image.
TEST_P(GreyfoldBadOption, ExitsOne) {
  std::vector<std::string> argv = {GF};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  run_result r = run(argv, picture());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // For complaints that are not exact only the ending is compared. The length is tested first
  // because a shorter message would make the start offset wrap and compare throw.
  if (GetParam().exact)
    EXPECT_EQ(r.err, GetParam().err);
  else
    EXPECT_TRUE(
        r.err.size() >= GetParam().err.size() &&
        r.err.compare(r.err.size() - GetParam().err.size(), std::string::npos, GetParam().err) == 0)
        << r.err;
}

// The messages repeat the argument as it was typed. The cases cover values out of range, trailing
// characters (2x, 0.5a), numbers that are not finite, among them 1e999, which overflows a double,
// and options that are unknown or lack their argument. -f and -b share one message.
INSTANTIATE_TEST_SUITE_P(
    Messages, GreyfoldBadOption,
    testing::Values(bad_option{{"-s", "0"}, "greyfold: invalid scaling factor -- 0\n", true},
                    bad_option{{"-s", "-2"}, "greyfold: invalid scaling factor -- -2\n", true},
                    bad_option{{"--scale=2x"}, "greyfold: invalid scaling factor -- 2x\n", true},
                    bad_option{{"-t", "-0.1"}, "greyfold: invalid threshold -- -0.1\n", true},
                    bad_option{{"-t", "0.5a"}, "greyfold: invalid threshold -- 0.5a\n", true},
                    bad_option{{"-f", "-1"}, "greyfold: invalid filter radius -- -1\n", true},
                    bad_option{{"-b", "2px"}, "greyfold: invalid filter radius -- 2px\n", true},
                    // numbers that are not finite
                    bad_option{{"-f", "inf"}, "greyfold: invalid filter radius -- inf\n", true},
                    bad_option{{"-b", "NaN"}, "greyfold: invalid filter radius -- NaN\n", true},
                    bad_option{{"-t", "1e999"}, "greyfold: invalid threshold -- 1e999\n", true},
                    bad_option{{"-t", "nan(7)"}, "greyfold: invalid threshold -- nan(7)\n", true},
                    bad_option{{"-s", "inf"}, "greyfold: invalid scaling factor -- inf\n", true},
                    bad_option{{"-j", "-2"}, "greyfold: invalid thread count -- -2\n", true},
                    bad_option{{"--threads=two"}, "greyfold: invalid thread count -- two\n", true},
                    bad_option{{"-j", "99999"}, "greyfold: invalid thread count -- 99999\n", true},
                    bad_option{{"--bogus"}, "Try --help for more info\n", false},
                    bad_option{{"-q"}, "Try --help for more info\n", false},
                    bad_option{{"-s"}, "Try --help for more info\n", false}));

struct size_case {
  std::vector<std::string> args;
  std::string kind;
  int w, h;
};

class GreyfoldOutputSize : public testing::TestWithParam<size_case> {};

// The kind and size of the output of the 12 x 10 picture; later options
// override earlier ones.
TEST_P(GreyfoldOutputSize, FromOptions) {
  std::vector<std::string> argv = {GF};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  run_result r = run(argv, picture());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<image> im = split_images(r.out);
  // Stops here on a wrong count, as im[0] below needs an image to exist.
  ASSERT_EQ(im.size(), 1u);
  EXPECT_EQ(im[0].kind, GetParam().kind);
  EXPECT_EQ(im[0].w, GetParam().w);
  EXPECT_EQ(im[0].h, GetParam().h);
}

// With the defaults, scale 2 and a threshold, 12 x 10 becomes a 24 x 20 bitmap. -x drops both, so
// its place matters: "-x -t 0.5" gives P4, "-t 0.5 -x" gives P5. Scale factors are read with C
// prefixes: 010 is octal 8, hence 96 x 80, and 0x3 gives 36 x 30. A threshold above 1 and a radius
// of 0 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Options, GreyfoldOutputSize,
    testing::Values(size_case{{}, "P4", 24, 20}, size_case{{"-x"}, "P5", 12, 10},
                    size_case{{"--reset"}, "P5", 12, 10}, size_case{{"--nodefaults"}, "P5", 12, 10},
                    size_case{{"-x", "-t", "0.5"}, "P4", 12, 10},
                    size_case{{"-t", "0.5", "-x"}, "P5", 12, 10}, size_case{{"-g"}, "P5", 24, 20},
                    size_case{{"-s", "010", "-1"}, "P4", 96, 80},
                    size_case{{"-s", "0x3", "-g"}, "P5", 36, 30},
                    size_case{{"-t", "1.5"}, "P4", 24, 20},
                    size_case{{"-f", "0", "-b", "0"}, "P4", 24, 20},
                    size_case{{"-i", "-b", "2", "-3"}, "P4", 24, 20}));

// -x writes the input's grey values, clamped; -g -s 1 -n likewise.
TEST(GreyfoldCli, GreymapPassesThrough) {
  std::string in = pgm(3, 2, {0, 128, 255, 7, 200, 90});
  for (auto args :
       {std::vector<std::string>{GF, "-x"}, std::vector<std::string>{GF, "-g", "-s", "1", "-n"}}) {
    run_result r = run(args, in);
    EXPECT_EQ(r.status, 0);
    // The output header puts the maximum value on the size line, unlike the input's, so only the
    // last 6 bytes, the 3 * 2 samples, are taken from the input.
    EXPECT_EQ(r.out, std::string("P5\n3 2 255\n") + in.substr(in.size() - 6));
  }
  // a plain PGM sample above maxval is clamped on output
  run_result r = run({GF, "-x"}, "P2\n2 1\n255\n300 17\n");
  // 300 comes out as 255 (\xff) and 17 as \x11. The length 13 is 11 header bytes and 2 samples.
  EXPECT_EQ(r.out, std::string("P5\n2 1 255\n\xff\x11", 13));
}

// The default pipeline keeps the dark square dark and the ground white.
TEST(GreyfoldCli, DefaultPipelineKeepsTheShape) {
  run_result r = run({GF}, picture());
  ASSERT_EQ(r.status, 0);
  std::vector<image> im = split_images(r.out);
  ASSERT_EQ(im.size(), 1u);
  // The factor 3 is the row length in bytes of a bitmap 24 wide, so this works for the default
  // scale only. The highest bit is the leftmost pixel and 1 is black: (11, 9) is bit 4 of byte 9 *
  // 3 + 1 = 28.
  auto black = [&](int x, int y) { // y from the top
    unsigned char c = (unsigned char)im[0].data[(size_t)y * 3 + x / 8];
    return (c >> (7 - x % 8)) & 1;
  };
  EXPECT_EQ(black(11, 9), 1); // inside the square (rows 3..7 from the top, scaled)
  // At scale 2 the square covers columns 6 to 15 and rows 4 to 13; this point and the next lie
  // well outside it, near opposite corners, away from edges the filter may shift.
  EXPECT_EQ(black(1, 1), 0);
  EXPECT_EQ(black(22, 18), 0);
}

TEST(GreyfoldCli, DerivedNames) {
  std::string dir = temp_dir();
  std::system(("mkdir -p " + dir + "/photos.old").c_str());
  // The files all hold PGM data whatever their suffix, so the names affect the output's name and
  // not how the input is read.
  for (const char *f : {"a.pgm", "b.ppm", "c.pbm", "photos.old/pic"})
    write_file(dir + "/" + f, picture());
  run_result r = run({GF, "a.pgm", "b.ppm", "c.pbm", "photos.old/pic"}, "", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // A known suffix is replaced by .pbm. c.pbm would then name its own input, so -out is appended
  // instead. The dot in photos.old belongs to the folder and is not taken for a suffix.
  for (const char *f : {"a.pbm", "b.pbm", "c.pbm-out", "photos.old/pic.pbm"}) {
    std::vector<image> im = split_images(read_file(dir + "/" + f));
    ASSERT_EQ(im.size(), 1u) << f;
    EXPECT_EQ(im[0].kind, "P4") << f;
  }
  write_file(dir + "/x.pgm", picture());
  r = run({GF, "-g", "x.pgm"}, "", dir);
  EXPECT_EQ(r.status, 0);
  // With -g the derived suffix is .pgm, which again equals the input's name. at(0) throws if no
  // image was written, where [0] would be undefined.
  EXPECT_EQ(split_images(read_file(dir + "/x.pgm-out")).at(0).kind, "P5");
  // "-" reads standard input and writes standard output
  r = run({GF, "-"}, picture());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(split_images(r.out).size(), 1u);
  std::system(("rm -rf " + dir).c_str());
}

// Every image of every input reaches the output, in order.
TEST(GreyfoldCli, MultiImageInputs) {
  // The images follow each other with no byte between them, so the reader must stop exactly at the
  // end of each one's samples.
  std::string three = picture(4, 3) + picture(5, 2) + pgm(1, 1, {9});
  run_result r = run({GF, "-x"}, three);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<image> im = split_images(r.out);
  ASSERT_EQ(im.size(), 3u);
  EXPECT_EQ(im[0].w, 4);
  EXPECT_EQ(im[1].w, 5);
  EXPECT_EQ(im[2].data, "\x09");

  std::string dir = temp_dir();
  write_file(dir + "/one.pgm", three);
  write_file(dir + "/two.pgm", picture(6, 6));
  r = run({GF, "-o", "all.pbm", "one.pgm", "two.pgm"}, "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  im = split_images(read_file(dir + "/all.pbm"));
  // Three images from one.pgm and one from two.pgm share the file; the last is the 6 x 6 picture,
  // 12 wide at the default scale.
  ASSERT_EQ(im.size(), 4u);
  EXPECT_EQ(im[3].kind, "P4");
  EXPECT_EQ(im[3].w, 12);
  // standard input into a named output
  r = run({GF, "-o", dir + "/in.pgm", "-g"}, picture());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(split_images(read_file(dir + "/in.pgm")).size(), 1u);
  std::system(("rm -rf " + dir).c_str());
}

struct reader_case {
  const char *name;
  std::string input;
  int status;
  std::string err;
  size_t images;
};

class GreyfoldReader : public testing::TestWithParam<reader_case> {};

TEST_P(GreyfoldReader, MessageAndStatus) {
  const reader_case &k = GetParam();
  // Under AddressSanitizer a failing huge allocation must return null (as
  // the C library's does) instead of ending the program.
  run_result r = run({"env", "ASAN_OPTIONS=allocator_may_return_null=1", GF, "-x"}, k.input);
  EXPECT_EQ(r.status, k.status);
  EXPECT_EQ(r.err, k.err);
  // An unparsable rest counts as an image here, so stray output makes the count differ as well.
  EXPECT_EQ(r.out.empty() ? 0 : split_images(r.out).size(), k.images);
}

// Damage before any samples gives status 2 and no output. Once an image has been read, problems
// are warnings: "premature" has 3 of its 16 samples and is still written, with status 0. White
// space after the last image is not junk, as "second_empty" shows.
INSTANTIATE_TEST_SUITE_P(
    Failures, GreyfoldReader,
    testing::Values(
        reader_case{"empty", "", 2, "greyfold: stdin: empty file\n", 0},
        reader_case{"blank", "  \n# only a comment\n", 2, "greyfold: stdin: empty file\n", 0},
        reader_case{"not_an_image", "hello", 2,
                    "greyfold: stdin: file format not recognized\n" MSG_FORMATS, 0},
        reader_case{"format_error", "P5\n3 2\n0\n", 2,
                    "greyfold: stdin: file format error: invalid pgm file\n", 0},
        reader_case{"format_error_ppm", "P6\n3\n", 2,
                    "greyfold: stdin: file format error: invalid ppm file\n", 0},
        reader_case{"too_large", "P5\n2147483647 2147483647\n255\n", 2,
                    "greyfold: stdin: file format error: image of 2147483647 x 2147483647 pixels "
                    "exceeds --max-pixels 2500000000\n",
                    0},
        reader_case{"premature", "P5\n4 4\n255\nabc", 0,
                    "greyfold: stdin: warning: premature end of file\n", 1},
        reader_case{"junk", pgm(2, 1, {1, 2}) + "\x01junk", 0,
                    "greyfold: stdin: warning: junk at end of file\n", 1},
        reader_case{"second_empty", pgm(2, 1, {1, 2}) + "\n\n", 0, "", 1}),
    [](const testing::TestParamInfo<reader_case> &i) { return std::string(i.param.name); });

TEST(GreyfoldCli, FilesThatCannotBeOpened) {
  run_result r = run({GF, "/nonexistent/a.pgm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "greyfold: /nonexistent/a.pgm: No such file or directory\n");
  r = run({GF, "-o", "/nonexistent/out.pbm"}, picture());
  EXPECT_EQ(r.status, 2);
  // The message names the output, although the input came from standard input.
  EXPECT_EQ(r.err, "greyfold: /nonexistent/out.pbm: No such file or directory\n");
  // the output of a derived name in a directory that does not allow it
  std::string dir = temp_dir();
  write_file(dir + "/a.pgm", picture());
  std::system(("mkdir " + dir + "/a.pbm").c_str()); // the derived name is a directory
  r = run({GF, "a.pgm"}, "", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "greyfold: a.pbm: Is a directory\n");
  std::system(("rm -rf " + dir).c_str());
}

// Writing to a full device fails with the output's name, not silently.
TEST(GreyfoldCli, FailingWriteIsReported) {
  // Linux opens /dev/full normally and fails each write with "No space left on device", so this
  // reaches the write error and not the open error.
  run_result r = run({GF, "-o", "/dev/full"}, picture());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "greyfold: /dev/full: No space left on device\n");

  std::string dir = temp_dir();
  write_file(dir + "/in.pgm", picture());
  std::string cmd =
      testsupport::shell_quote(GF) + " < " + dir + "/in.pgm > /dev/full 2> " + dir + "/err";
  int st = std::system(cmd.c_str());
  // system returns a wait status, which must be known to be a normal exit before WEXITSTATUS means
  // anything. The shell passes on greyfold's own status.
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_EQ(read_file(dir + "/err"), "greyfold: stdout: No space left on device\n");
  std::system(("rm -rf " + dir).c_str());
}

TEST(GreyfoldCli, UnwritableInfoTextIsAFailure) {
  for (const char *opt : {"-h", "-v", "-l"}) {
    // Only standard output is redirected by the shell; the message still arrives in r.err.
    run_result r = run({"/bin/sh", "-c", testsupport::shell_quote(GF) + " " + opt + " >/dev/full"});
    EXPECT_EQ(r.status, 2) << opt;
    EXPECT_EQ(r.err, "greyfold: stdout: No space left on device\n") << opt;
  }
}

// A scale factor whose output cannot exist fails like exhausted memory,
// before anything is written for that image; earlier images stay written.
TEST(GreyfoldCli, ImpossibleScale) {
  // 12 * 2147483647 is far beyond the range of an int, so the scaled width cannot be held. The
  // factor itself is a valid number and is not refused as an option, hence status 2 and not 1.
  run_result r = run({GF, "-s", "2147483647"}, picture());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "greyfold: stdin: Cannot allocate memory\n");
  EXPECT_EQ(r.out, "");
  // The factor is too large even for a 64-bit integer, yet the empty first image passes, as 0
  // times anything is 0. Its header must still be in the output when the second image fails.
  r = run({GF, "-s", "99999999999999999999", "-g"}, pgm(0, 0, {}) + picture());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "greyfold: stdin: Cannot allocate memory\n");
  EXPECT_EQ(r.out, "P5\n0 0 255\n");
}

} // namespace
