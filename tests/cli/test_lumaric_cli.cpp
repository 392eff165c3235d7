// Purpose: end-to-end tests of the tracer's command line: informational
// outputs, option values, messages and exit codes of bad command lines, the
// three input/output modes, derived output names, multi-image and junk
// handling, geometry in the SVG output, and write errors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lumaric/options.h"
#include "messages.h"
#include "test_support.h"

namespace {

// The options record the cases parse into.
info_t info;

using testsupport::read_file;
using testsupport::run_result;
using testsupport::write_file;

// A 4 by 3 picture with one black area, and a second one of another shape.
const std::string PIC_A = testsupport::pbm_from_picture({".##.", "####", ".##."});
// Same 4 by 3 size as PIC_A, so where two outputs are compared a difference comes from the black
// shape and not from the page size.
const std::string PIC_B = testsupport::pbm_from_picture({"##..", "##..", "...."});

// Runs the tracer to its end with `in` as its standard input and returns its exit status together
// with both output streams. The argument list leaves out the program name.
run_result lumaric(const std::vector<std::string> &args, const std::string &in = "",
                   const std::string &cwd = "") {
  // The program path has to come first, since it fills the argv[0] slot; the caller's arguments
  // follow in their given order.
  std::vector<std::string> argv = {LUMARIC_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, in, cwd);
}

// Collects the entry names of a directory, "." and ".." included. Two snapshots compared with ==
// show files that were added or removed, but not a change of content.
std::set<std::string> list_dir(const std::string &dir) {
  std::set<std::string> names;
  // opendir gives null for a directory it can't open, and the result is then an empty set.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// True for a directory as well as for a file. stat follows symbolic links, so a link whose target
// is gone counts as absent.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Counts the places where `what` starts in s. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// A directory holding a.pbm and b.pbm.
class Workdir : public testing::Test {
protected:
  // googletest builds a new fixture object for each test, so this initializer runs again each time
  // and the path is known before SetUp writes into it.
  std::string dir = testsupport::temp_dir();
  // The two pictures are written before the test body runs, so a snapshot by list_dir at the start
  // of a body already holds them.
  void SetUp() override {
    write_file(dir + "/a.pbm", PIC_A);
    write_file(dir + "/b.pbm", PIC_B);
  }
  // Runs after a failed ASSERT too, so the directory goes away in that case as well. The path
  // passes through a shell here, hence the quoting.
  void TearDown() override { std::system(("rm -rf " + testsupport::shell_quote(dir)).c_str()); }
  // Runs the tracer with the work directory as its current one. Tests can then use bare names such
  // as a.pbm, and expected messages needn't contain the temporary path.
  run_result in_dir(const std::vector<std::string> &args, const std::string &in = "") {
    return lumaric(args, in, dir);
  }
};

// ---------------------------------------------------------------- -h -v -l

TEST(Info, HelpStartsWithTitleAndEndsWithWrappedBackendList) {
  run_result r = lumaric({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with a start position of 0 can only match at the very beginning, which makes this a
  // prefix test. The same idiom is used further down.
  EXPECT_EQ(r.out.rfind("lumaric 1.16", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nUsage: lumaric [options] [filename...]\nGeneral options:\n"
                       " -h, --help                 - print this help message and exit\n"
                       " -v, --version              - print version info and exit\n"
                       " -l, --license              - print license info and exit\n"
                       "File selection:\n"),
            std::string::npos);
  // The end of the help text is compared as one block. MSG_FORMATS is joined in as a string
  // literal, so the expectation follows the message header for that part.
  const std::string tail =
      " --tty <mode>               - progress bar rendering: vt100 or dumb\n"
      "\n"
      "Dimensions can have optional units, e.g. 6.5in, 15cm, 100pt.\n"
      "Default is inches (or pixels for pgm, dxf, and gimppath backends).\n" MSG_FORMATS
      "Backends are: svg, pdf, pdfpage, eps, postscript, ps, dxf, geojson, pgm, \n"
      "gimppath, xfig.\n";
  // Has to be an ASSERT: with a shorter output the unsigned subtraction below would wrap around,
  // and substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(lumaric({"--help"}).out, r.out);
}

// The list for scripts names the backends of the help text, in its order.
TEST(Info, ListBackendsIsTheHelpsList) {
  run_result r = lumaric({"--list-backends"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string listed;
  // Turns the lines into the form used by the help text: "svg\npdf\n" becomes "svg, pdf, ".
  for (char c : r.out) listed += c == '\n' ? std::string(", ") : std::string(1, c);
  std::string help = lumaric({"-h"}).out;
  // The last occurrence is taken because the list closes the help text. The 14 used below is the
  // length of "Backends are: ".
  size_t at = help.rfind("Backends are: ");
  ASSERT_NE(at, std::string::npos);
  std::string names;
  for (char c : help.substr(at + 14)) // the list wraps after a comma
    if (c != '\n') names += c;
  // The final ", " is cut off and a full stop added, so "svg, pdf, " becomes "svg, pdf.", the way
  // the sentence in the help text ends.
  EXPECT_EQ(listed.substr(0, listed.size() - 2) + ".", names);
}

// The content is checked for -v alone; the other spellings only have to print exactly the same
// text.
TEST(Info, VersionTextsAgree) {
  run_result v = lumaric({"-v"});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("lumaric 1.16"), std::string::npos);
  EXPECT_NE(v.out.find("zedadivudo 1.16"), std::string::npos);
  for (const char *opt : {"-V", "--version", "--show-defaults"}) {
    run_result r = lumaric({opt});
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.out, v.out) << opt;
  }
}

// The licence text is the LICENSE file, byte for byte.
TEST(Info, LicenseIsTheLicenseFile) {
  run_result r = lumaric({"--license"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so even a differing line end or a missing last newline fails.
  EXPECT_EQ(r.out, testsupport::read_file(LICENSE_FILE));
  EXPECT_EQ(r.out.rfind("MIT License\n", 0), 0u);
  EXPECT_EQ(lumaric({"-l"}).out, r.out);
}

// ------------------------------------------------------------ option values

struct option_case {
  // Becomes the last part of the test's name, so it has to be unique in its table and made of
  // letters, digits and underscores.
  const char *name;
  // The options only; the test puts the program name in front.
  std::vector<std::string> args;
  // Runs after the parse and reads the shared `info` record.
  std::function<void()> check;
};

// Calls the parser within the test process instead of starting the program, so that the fields of
// the record can be inspected directly.
class OptionValue : public testing::TestWithParam<option_case> {
protected:
  // The cases share one record and TearDown releases info.param, so each case has to start from
  // fresh defaults.
  void SetUp() override { info_defaults(info); }
  void TearDown() override {
    lumaric_param_free(info.param);
    // The output name is released with free. It is set to null afterwards so that the shared
    // record keeps no dangling pointer between cases.
    std::free(info.outfile);
    info.outfile = nullptr;
  }
};

TEST_P(OptionValue, Parsed) {
  const option_case &c = GetParam();
  // Takes the place of argv[0], so the options start at index 1 as they do in main.
  std::vector<std::string> args = {"lumaric"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of `args`, so the loop has to go by reference, and `args`
  // must not grow or be changed by the test from here on.
  for (auto &a : args) argv.push_back(a.data());
  // argv ends with a null pointer, as it does for main; it is left out of the count passed below.
  argv.push_back(nullptr);
  int first = 0;
  // Appending to a deque leaves references to its earlier elements valid. It is declared here so
  // that it outlives the call and is still there when the check runs.
  std::deque<std::string> spelled;
  EXPECT_TRUE(dopts(info, (int)args.size(), argv.data(), &first, spelled).ok());
  // `first` is the index of the first argument that is no option. For {"lumaric", "-A", "190"}
  // that is 3, one past the end.
  EXPECT_EQ(first, (int)args.size()); // no file arguments in these cases
  c.check();
}

// Walks the backend table up to the entry with a null name. The comparison is exact and
// case-sensitive, and an unknown name gives null. Cases compare the returned pointer itself with
// info.backend.
const backend_t *named_backend(const char *name) {
  for (const backend_t *b = backend; b->name; b++)
    if (std::string(b->name) == name) return b;
  return nullptr;
}

// The checks capture nothing and work on the global record. Angles are brought into the range
// above -180 and up to 180: 190 - 360 = -170, -180 + 360 = 180, 540 - 360 = 180 and 720 - 2 * 360
// = 0. Where several options in a row touch the same field, the later one decides.
const option_case option_cases[] = {
    {"Angle190", {"-A", "190"}, [] { EXPECT_EQ(info.angle, -170); }},
    {"AngleMinus180", {"-A", "-180"}, [] { EXPECT_EQ(info.angle, 180); }},
    {"Angle180", {"-A", "180"}, [] { EXPECT_EQ(info.angle, 180); }},
    {"Angle540", {"--rotate=540"}, [] { EXPECT_EQ(info.angle, 180); }},
    {"Angle720", {"-A720"}, [] { EXPECT_EQ(info.angle, 0); }},
    {"AngleMinus190", {"-A", "-190"}, [] { EXPECT_EQ(info.angle, 170); }},
    {"CleartextThenLevel3",
     {"-c", "-3"},
     [] {
       // -3 sets both the level and the compression, so it undoes the preceding -c.
       EXPECT_EQ(info.pslevel, 3);
       EXPECT_EQ(info.compress, 1);
     }},
    {"Level3ThenCleartext",
     {"-3", "-c"},
     [] {
       // In this order -c takes the level from 3 back to 2 and switches the compression off.
       EXPECT_EQ(info.pslevel, 2);
       EXPECT_EQ(info.compress, 0);
     }},
    {"CombinedShortOptions",
     {"-3ciq"},
     [] {
       // A cluster is read from left to right like separate options, so the c overrides the level
       // set by the 3, just as in "-3 -c".
       EXPECT_EQ(info.pslevel, 2);
       EXPECT_EQ(info.compress, 0);
       EXPECT_EQ(info.invert, 1);
       EXPECT_EQ(info.longcoding, 1);
     }},
    {"PageA4Capitals",
     {"-P", "A4"},
     [] {
       // Paper sizes are held in whole points, and format names match in either case.
       EXPECT_EQ(info.paperwidth, 595);
       EXPECT_EQ(info.paperheight, 842);
     }},
    {"PagePrefix",
     {"--pagesize", "leg"},
     [] {
       // "leg" is enough to single out legal, since letter starts with "let". The size is 8.5 * 72
       // = 612 by 14 * 72 = 1008 points.
       EXPECT_EQ(info.paperwidth, 612);
       EXPECT_EQ(info.paperheight, 1008);
     }},
    {"Page10x14IsTableRow",
     {"-P", "10x14"},
     [] {
       // 10 * 72 = 720 and 14 * 72 = 1008.
       EXPECT_EQ(info.paperwidth, 720);
       EXPECT_EQ(info.paperheight, 1008);
     }},
    {"Page10x15IsDimensions",
     {"-P", "10x15"},
     [] {
       // This size is no named format and is read as <dim>x<dim> in inches: 15 * 72 = 1080.
       EXPECT_EQ(info.paperwidth, 720);
       EXPECT_EQ(info.paperheight, 1080);
     }},
    {"PageInches",
     {"-P", "8.5x11"},
     [] {
       // A number without a unit counts as inches here: 8.5 * 72 = 612 and 11 * 72 = 792.
       EXPECT_EQ(info.paperwidth, 612);
       EXPECT_EQ(info.paperheight, 792);
     }},
    {"PageCentimetres",
     {"-P", "21cmx29.7cm"},
     [] {
       // Rounded to the nearest point: 21 / 2.54 * 72 = 595.28 gives 595, and 29.7 / 2.54 * 72 =
       // 841.89 gives 842.
       EXPECT_EQ(info.paperwidth, 595);
       EXPECT_EQ(info.paperheight, 842);
     }},
    {"PageOneUnitForBoth",
     {"-P", "100x200pt"},
     [] {
       // The unit after the second number serves the first one too; read as inches, 100 would have
       // become 7200.
       EXPECT_EQ(info.paperwidth, 100);
       EXPECT_EQ(info.paperheight, 200);
     }},
    // a size beyond int is held at its limit instead of overflowing
    {"PageHugeIsClamped",
     {"-P", "1e300x2"},
     [] {
       EXPECT_EQ(info.paperwidth, INT_MAX);
       // The other side is converted as usual, 2 * 72 = 144; the limit applies to each side by
       // itself.
       EXPECT_EQ(info.paperheight, 144);
     }},
    {"Resolution",
     {"-r", "300"},
     [] {
       // A single number sets both directions.
       EXPECT_EQ(info.rx, 300);
       EXPECT_EQ(info.ry, 300);
     }},
    {"ResolutionPair",
     {"-r", "300x600"},
     [] {
       EXPECT_EQ(info.rx, 300);
       EXPECT_EQ(info.ry, 600);
     }},
    {"ScaleZero",
     {"-x", "0"},
     [] {
       // Zero is accepted as a scaling factor, whereas a resolution of 0 is refused. The stored 0
       // also differs from UNSET, which stands for an option that was not given.
       EXPECT_EQ(info.sx, 0);
       EXPECT_EQ(info.sy, 0);
     }},
    // an empty number reads as 0, for a scaling factor as for any number
    {"ScaleEmptyIsZero",
     {"-x", ""},
     [] {
       EXPECT_EQ(info.sx, 0);
       EXPECT_EQ(info.sy, 0);
     }},
    {"ScalePair",
     {"--scale", "2x3"},
     [] {
       EXPECT_EQ(info.sx, 2);
       EXPECT_EQ(info.sy, 3);
     }},
    {"WidthNoUnit",
     {"-W", "2"},
     [] {
       EXPECT_EQ(info.width_d.x, 2);
       // A d of 0 records that no unit was typed. The default can't be filled in yet, because it
       // is inches or pixels depending on the backend, which a later option may still change.
       EXPECT_EQ(info.width_d.d, 0);
     }},
    {"WidthCm",
     {"-W5cm"},
     [] {
       EXPECT_EQ(info.width_d.x, 5);
       // x keeps the number as typed and d holds the points per unit, here 72 / 2.54, about 28.35.
       // The comparison allows for rounding in the last digits.
       EXPECT_DOUBLE_EQ(info.width_d.d, 72 / 2.54);
     }},
    {"HeightUnitAnyCase",
     {"--height=3IN"},
     [] {
       EXPECT_EQ(info.height_d.x, 3);
       EXPECT_EQ(info.height_d.d, 72);
     }},
    {"MarginAllFour",
     {"-M", "10mm"},
     [] {
       // -M fills the four margins with the same number and unit; a millimetre is 72 / 25.4, about
       // 2.83 points.
       for (const dim_t *m : {&info.lmar_d, &info.rmar_d, &info.tmar_d, &info.bmar_d}) {
         EXPECT_EQ(m->x, 10);
         EXPECT_DOUBLE_EQ(m->d, 72 / 25.4);
       }
     }},
    {"MarginThenLeft",
     {"-M", "1", "-L", "2pt"},
     [] {
       // -L replaces only the left margin set by the earlier -M; the right one keeps its 1. A
       // point has a factor of 1.
       EXPECT_EQ(info.lmar_d.x, 2);
       EXPECT_EQ(info.lmar_d.d, 1);
       EXPECT_EQ(info.rmar_d.x, 1);
     }},
    {"Color", {"-C", "#FF0000"}, [] { EXPECT_EQ(info.color, 0xFF0000); }},
    {"ColorLowerCase", {"--color", "#00ff7f"}, [] { EXPECT_EQ(info.color, 0x00FF7F); }},
    {"FillcolorTurnsOnOpaque",
     {"--fillcolor", "#102030"},
     [] {
       EXPECT_EQ(info.fillcolor, 0x102030);
       // Giving a fill colour is enough; --opaque isn't needed as well.
       EXPECT_EQ(info.opaque, 1);
     }},
    {"TurnpolicyPrefix", {"-z", "maj"}, [] { EXPECT_EQ(info.param->turnpolicy, TURN_MAJORITY); }},
    {"TurnpolicyCapitals",
     {"--turnpolicy", "BLACK"},
     [] { EXPECT_EQ(info.param->turnpolicy, TURN_BLACK); }},
    {"BackendPrefix", {"-b", "ge"}, [] { EXPECT_EQ(info.backend, named_backend("geojson")); }},
    {"BackendCapitals", {"-b", "SVG"}, [] { EXPECT_EQ(info.backend, named_backend("svg")); }},
    {"BackendExactBeatsPrefix",
     {"-b", "pdf"},
     [] { EXPECT_EQ(info.backend, named_backend("pdf")); }},
    {"BackendPo", {"--backend=po"}, [] { EXPECT_EQ(info.backend, named_backend("postscript")); }},
    {"LastBackendWins", {"-g", "-e", "-s"}, [] { EXPECT_EQ(info.backend, named_backend("svg")); }},
    {"PostscriptShort", {"-p"}, [] { EXPECT_EQ(info.backend, named_backend("postscript")); }},
    {"LastOutputWins",
     {"-o", "first", "--output", "second"},
     [] { EXPECT_STREQ(info.outfile, "second"); }},
    {"LeadingNumbers",
     {"-t", "5x", "-d", "2", "-S", "2.5junk", "-G", "1.8"},
     [] {
       // These four options take the number at the start and ignore text after it, so "5x" reads
       // as 5. The options of the next row are stricter: bad_cases expects "1,5" for -a to be
       // refused.
       EXPECT_EQ(info.param->turdsize, 5);
       EXPECT_EQ(info.debug, 2);
       EXPECT_EQ(info.stretch, 2.5);
       EXPECT_EQ(info.gamma, 1.8);
     }},
    {"WholeNumbers",
     {"-u", "20", "-a", "0.5", "-O", "0.4", "-k", "0.3"},
     [] {
       EXPECT_EQ(info.unit, 20);
       EXPECT_EQ(info.param->alphamax, 0.5);
       EXPECT_EQ(info.param->opttolerance, 0.4);
       EXPECT_EQ(info.blacklevel, 0.3);
     }},
    {"EmptyNumberIsZero", {"-a", ""}, [] { EXPECT_EQ(info.param->alphamax, 0); }},
    {"Flags",
     {"-n", "--opaque", "--tight", "--progress", "--tty", "dumb", "--group"},
     [] {
       // -n switches the curve optimization off, so the field goes to 0 while the other flags set
       // theirs.
       EXPECT_EQ(info.param->opticurve, 0);
       EXPECT_EQ(info.opaque, 1);
       EXPECT_EQ(info.tight, 1);
       EXPECT_EQ(info.progress, 1);
       EXPECT_EQ(info.progress_bar, &progress_bar_simplified);
       // Grouping has three levels: 0 with --flat, 1 by default and 2 with --group.
       EXPECT_EQ(info.grouping, 2);
     }},
    {"Flat", {"--flat"}, [] { EXPECT_EQ(info.grouping, 0); }},
    {"ColorsLimits",
     {"--colors", "2", "--colors", "256"},
     [] {
       // Both ends of the permitted range, 2 and 256, are accepted, and the last one given stays.
       EXPECT_EQ(info.colors, 256);
       EXPECT_EQ(info.npalette, 0);
     }},
    {"PaletteAnyCase",
     {"--palette", "#000000,#FFffff,#e30613", "--cutout"},
     [] {
       // Ends this check if the count is wrong, so that entries which were not filled are not read
       // below.
       ASSERT_EQ(info.npalette, 3);
       EXPECT_EQ(info.palette[0], 0x000000u);
       EXPECT_EQ(info.palette[1], 0xffffffu);
       EXPECT_EQ(info.palette[2], 0xe30613u);
       EXPECT_EQ(info.cutout, 1);
       // A palette alone leaves this off; it takes --region-colors to set it.
       EXPECT_EQ(info.region_colors, 0);
     }},
    {"RegionColors",
     {"--colors", "8", "--region-colors"},
     [] { EXPECT_EQ(info.region_colors, 1); }},
    {"Threads", {"-j", "3"}, [] { EXPECT_EQ(info.param->threads, 3); }},
    {"ThreadsEveryCore", {"-j", "5", "--threads=0"}, [] { EXPECT_EQ(info.param->threads, 0); }},
    {"Defaults",
     {},
     [] {
       // With no options at all the record must keep what info_defaults put there.
       EXPECT_EQ(info.backend, named_backend("eps"));
       // UNSET tells a width that was not given apart from a width of 0.
       EXPECT_EQ(info.width_d.x, UNSET);
       EXPECT_EQ(info.rx, UNSET);
       EXPECT_EQ(info.sx, UNSET);
       EXPECT_EQ(info.stretch, 1);
       EXPECT_EQ(info.paperwidth, 612);
       EXPECT_EQ(info.paperheight, 792);
       EXPECT_EQ(info.unit, 10);
       EXPECT_EQ(info.compress, 1);
       EXPECT_EQ(info.pslevel, 2);
       EXPECT_EQ(info.color, 0);
       EXPECT_EQ(info.fillcolor, 0xFFFFFF);
       EXPECT_EQ(info.gamma, 2.2);
       EXPECT_EQ(info.blacklevel, 0.5);
       EXPECT_EQ(info.grouping, 1);
       EXPECT_EQ(info.progress_bar, &progress_bar_vt100);
       EXPECT_EQ(info.param->turdsize, 2);
       EXPECT_EQ(info.param->threads, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, OptionValue, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case> &i) {
                           // The full test name then reads like Cases/OptionValue.Parsed/Angle190,
                           // which can be used to run a single row.
                           return std::string(i.param.name);
                         });

// ------------------------------------------------------- bad command lines

struct bad_case {
  const char *name;
  // Where a valid input such as a.pbm is listed, a refusal that failed to happen would leave an
  // output file behind and be noticed.
  std::vector<std::string> args;
  std::string err; // the whole of standard error
};

const char BACKEND_LIST[] = MSG_BACKEND_CHOICES;
// The refusal of a page format is followed by this list, so adding a format to the program means
// changing this text too.
const char PAGE_LIST[] =
    "Use one of: a4, a3, a5, b5, letter, legal, tabloid, statement, executive, \n"
    "folio, quarto, 10x14, or specify <dim>x<dim>.\n";
const char POLICY_LIST[] = "Use one of: black, white, left, right, minority, majority, random.\n";

// A prefix that fits several names is ambiguous: "p" fits pdf and ps, "a" fits a4 and a3, "m" fits
// minority and majority. "1" is expected to be unrecognized although 10x14 starts with it. "infin"
// is an infinite number followed by the unit in, and 1e999 becomes infinite because it exceeds the
// range of a double. The messages quote the argument as typed, so an empty one leaves nothing
// after the dashes.
const bad_case bad_cases[] = {
    {"BackendAmbiguous",
     {"-b", "p", "a.pbm"},
     std::string("lumaric: ambiguous backend -- p\n") + BACKEND_LIST},
    {"BackendUnknown",
     {"a.pbm", "-b", "foo"},
     std::string("lumaric: unrecognized backend -- foo\n") + BACKEND_LIST},
    {"PageAmbiguous",
     {"-P", "a", "a.pbm"},
     std::string("lumaric: ambiguous page format -- a\n") + PAGE_LIST},
    {"PageOne",
     {"-P", "1", "a.pbm"},
     std::string("lumaric: unrecognized page format -- 1\n") + PAGE_LIST},
    {"PolicyAmbiguous",
     {"-z", "m", "a.pbm"},
     std::string("lumaric: ambiguous turnpolicy -- m\n") + POLICY_LIST},
    {"PolicyUnknown",
     {"-z", "x", "a.pbm"},
     std::string("lumaric: unrecognized turnpolicy -- x\n") + POLICY_LIST},
    {"ResolutionWithText", {"-r", "300dpi", "a.pbm"}, "lumaric: invalid resolution -- 300dpi\n"},
    {"ResolutionWithUnit", {"-r", "2in", "a.pbm"}, "lumaric: invalid resolution -- 2in\n"},
    {"ResolutionZero", {"-r", "0", "a.pbm"}, "lumaric: invalid resolution -- 0\n"},
    {"ResolutionPairZero", {"-r", "300x0", "a.pbm"}, "lumaric: invalid resolution -- 300x0\n"},
    {"ScaleWithUnit", {"-x", "2mm", "a.pbm"}, "lumaric: invalid scaling factor -- 2mm\n"},
    {"DimensionWithBlank", {"-W", "2 in", "a.pbm"}, "lumaric: invalid dimension -- 2 in\n"},
    {"MarginJunk", {"-M", "3ft", "a.pbm"}, "lumaric: invalid dimension -- 3ft\n"},
    {"Angle", {"-A", "1x", "a.pbm"}, "lumaric: invalid angle -- 1x\n"},
    {"Unit", {"-u", "ten", "a.pbm"}, "lumaric: invalid unit -- ten\n"},
    {"Alphamax", {"-a", "1,5", "a.pbm"}, "lumaric: invalid alphamax -- 1,5\n"},
    {"Opttolerance", {"-O", "x", "a.pbm"}, "lumaric: invalid opttolerance -- x\n"},
    {"Blacklevel", {"-k", "half", "a.pbm"}, "lumaric: invalid blacklevel -- half\n"},
    // numbers that are not finite, in the spellings the conversion reads
    {"WidthInf", {"-W", "inf", "a.pbm"}, "lumaric: invalid dimension -- inf\n"},
    {"HeightNanPayload", {"-H", "nan(12)", "a.pbm"}, "lumaric: invalid dimension -- nan(12)\n"},
    {"MarginInfinityWithUnit",
     {"-M", "-Infinityin", "a.pbm"},
     "lumaric: invalid dimension -- -Infinityin\n"},
    {"LeftMarginInfIn", {"-L", "infin", "a.pbm"}, "lumaric: invalid dimension -- infin\n"},
    {"RightMarginOverflow", {"-R", "1e999", "a.pbm"}, "lumaric: invalid dimension -- 1e999\n"},
    {"TopMarginNan", {"-T", "NAN", "a.pbm"}, "lumaric: invalid dimension -- NAN\n"},
    {"BottomMarginNegativeNan", {"-B", "-nan", "a.pbm"}, "lumaric: invalid dimension -- -nan\n"},
    {"ResolutionInf", {"-r", "inf", "a.pbm"}, "lumaric: invalid resolution -- inf\n"},
    {"ResolutionPairNan", {"-r", "300xnan", "a.pbm"}, "lumaric: invalid resolution -- 300xnan\n"},
    {"ScaleInf", {"-x", "INF", "a.pbm"}, "lumaric: invalid scaling factor -- INF\n"},
    {"ScalePairInf", {"-x", "2x-inf", "a.pbm"}, "lumaric: invalid scaling factor -- 2x-inf\n"},
    {"StretchInf", {"-S", "inf", "a.pbm"}, "lumaric: invalid stretch -- inf\n"},
    {"StretchNanWithText", {"-S", "nanx", "a.pbm"}, "lumaric: invalid stretch -- nanx\n"},
    {"GammaInf", {"-G", "-infinity", "a.pbm"}, "lumaric: invalid gamma -- -infinity\n"},
    {"AngleNan", {"-A", "nan", "a.pbm"}, "lumaric: invalid angle -- nan\n"},
    {"AngleOverflow", {"-A", "-1e400", "a.pbm"}, "lumaric: invalid angle -- -1e400\n"},
    {"UnitInf", {"-u", "inf", "a.pbm"}, "lumaric: invalid unit -- inf\n"},
    {"AlphamaxNan", {"-a", "NaN", "a.pbm"}, "lumaric: invalid alphamax -- NaN\n"},
    {"OpttoleranceInf", {"-O", "+inf", "a.pbm"}, "lumaric: invalid opttolerance -- +inf\n"},
    {"BlacklevelInf", {"-k", "-inf", "a.pbm"}, "lumaric: invalid blacklevel -- -inf\n"},
    {"PageInf",
     {"-P", "infx11", "a.pbm"},
     std::string("lumaric: unrecognized page format -- infx11\n") + PAGE_LIST},
    {"PageNan",
     {"-P", "8.5xnan", "a.pbm"},
     std::string("lumaric: unrecognized page format -- 8.5xnan\n") + PAGE_LIST},
    // a unit of 0 or less leaves no output quantum
    {"UnitZero", {"-u", "0", "a.pbm"}, "lumaric: invalid unit -- 0\n"},
    {"UnitEmpty", {"-u", "", "a.pbm"}, "lumaric: invalid unit -- \n"},
    {"UnitNegative", {"-u", "-10", "a.pbm"}, "lumaric: invalid unit -- -10\n"},
    {"ColorFiveDigits", {"-C", "#12345", "a.pbm"}, "lumaric: invalid color -- #12345\n"},
    {"ColorWord", {"--fillcolor", "red", "a.pbm"}, "lumaric: invalid color -- red\n"},
    {"ColorsOne",
     {"--colors", "1", "a.pbm"},
     "lumaric: invalid number of colors -- 1 (2 to 256)\n"},
    {"Colors257",
     {"--colors", "257", "a.pbm"},
     "lumaric: invalid number of colors -- 257 (2 to 256)\n"},
    {"ColorsText",
     {"--colors", "8x", "a.pbm"},
     "lumaric: invalid number of colors -- 8x (2 to 256)\n"},
    {"ColorsEmpty",
     {"--colors", "", "a.pbm"},
     "lumaric: invalid number of colors --  (2 to 256)\n"},
    {"PaletteShortColor",
     {"--palette", "#000000,#fff", "a.pbm"},
     "lumaric: invalid palette -- #000000,#fff\n"},
    {"PaletteTrailingComma",
     {"--palette", "#000000,", "a.pbm"},
     "lumaric: invalid palette -- #000000,\n"},
    {"PaletteWord", {"--palette", "red", "a.pbm"}, "lumaric: invalid palette -- red\n"},
    {"GimppathColors", {"--colors", "4", "-b", "gimppath", "a.pbm"}, MSG_GIMPPATH_COLOUR},
    {"GimppathPalette",
     {"-b", "gimppath", "--palette", "#000000", "-o", "x.svg", "a.pbm"},
     MSG_GIMPPATH_COLOUR},
    {"CenterlineColors",
     {"--centerline", "--colors", "4", "a.pbm"},
     "lumaric: --centerline traces one colour; it cannot be used with --colors or --palette\n"},
    {"StrokeWidthZero", {"--stroke-width", "0", "a.pbm"}, "lumaric: invalid stroke width -- 0\n"},
    {"MaxStrokeWidthText",
     {"--max-stroke-width", "5px", "a.pbm"},
     "lumaric: invalid maximal stroke width -- 5px\n"},
    {"ThreadsNegative", {"-j", "-1", "a.pbm"}, "lumaric: invalid thread count -- -1\n"},
    {"ThreadsText", {"--threads", "4x", "a.pbm"}, "lumaric: invalid thread count -- 4x\n"},
    {"ThreadsEmpty", {"-j", "", "a.pbm"}, "lumaric: invalid thread count -- \n"},
    {"ThreadsTooMany", {"-j", "4097", "a.pbm"}, "lumaric: invalid thread count -- 4097\n"},
    {"TtyCapitals",
     {"--tty", "DUMB", "a.pbm"},
     "lumaric: invalid tty mode -- DUMB. Try --help for more info\n"},
    {"MultipleInputsWithO",
     {"-o", "out.eps", "a.pbm", "b.pbm"},
     "lumaric: cannot use multiple input files with -o in eps mode\n"},
    {"EmptyListWithO",
     {"-o", "out.eps", "--"},
     "lumaric: cannot use empty list of input files with -o\n"},
};

// Workdir already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make the fixture ambiguous.
class BadCommandLine : public Workdir, public testing::WithParamInterface<bad_case> {};

// Each bad command line exits 1 with its message and writes no file.
TEST_P(BadCommandLine, ExitsOneWritingNothing) {
  const bad_case &c = GetParam();
  std::set<std::string> before = list_dir(dir);
  // A valid picture waits on standard input, so that a command line accepted by mistake would have
  // something to trace and show up in the output.
  run_result r = in_dir(c.args, PIC_A);
  // Status 1 stands for a refused command line; a run that fails later, on its input or output,
  // exits with 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, testing::ValuesIn(bad_cases),
                         [](const testing::TestParamInfo<bad_case> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(Workdir, UnknownOptionOrMissingArgumentGivesHint) {
  // An unknown long option, an unknown short one, and -W as the last word with its argument
  // missing. The type of the first element is spelled out because the loop can't deduce an element
  // type from nested braces alone.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--frobnicate", "a.pbm"}, {"-Y", "a.pbm"}, {"a.pbm", "-W"}}) {
    std::set<std::string> before = list_dir(dir);
    run_result r = in_dir(args);
    EXPECT_EQ(r.status, 1) << args[0];
    const std::string hint = "Try --help for more info\n";
    // Strictly greater, because some text about the option must come before the hint. It also
    // keeps the subtraction below from wrapping around.
    ASSERT_GT(r.err.size(), hint.size()) << args[0];
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint);
    EXPECT_EQ(list_dir(dir), before);
  }
}

// ------------------------------------------------------------------- modes

TEST_F(Workdir, NoArgumentsReadsStdinWritesEpsToStdout) {
  // With neither a file name nor -o the tracer works as a filter, and without a backend option it
  // writes EPS.
  run_result r = in_dir({}, PIC_A);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("%!PS-Adobe", 0), 0u);
  EXPECT_EQ(r.err, "");
}

TEST_F(Workdir, DashIsStdinAndStdout) {
  run_result r = in_dir({"-s", "-"}, PIC_A);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<svg"), std::string::npos);
  // The empty input is named the way it was given: "-" when the dash was typed, "stdin" when there
  // was no file argument.
  r = in_dir({"-"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: -: empty file\n");
  r = in_dir({}, "");
  EXPECT_EQ(r.err, "lumaric: stdin: empty file\n");
}

TEST_F(Workdir, TrailingDashDashReadsNothing) {
  std::set<std::string> before = list_dir(dir);
  // "--" with nothing after it means an empty list of files, which differs from no arguments at
  // all: the picture on standard input is left alone and the run succeeds without output.
  run_result r = in_dir({"-s", "--"}, PIC_A);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(dir), before);
}

TEST_F(Workdir, DashDashBeforeNameThatLooksLikeOption) {
  // Without the "--" this name would be taken for the width option with its argument missing.
  write_file(dir + "/-W", PIC_A);
  run_result r = in_dir({"-s", "--", "-W"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir + "/-W.svg"));
}

TEST_F(Workdir, EachInputGetsItsOwnOutput) {
  // Options may follow a file name and still apply to it: -s comes after a.pbm, yet a.svg is
  // written.
  run_result r = in_dir({"a.pbm", "-s", "b.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir + "/a.svg").find("<svg"), std::string::npos);
  EXPECT_NE(read_file(dir + "/b.svg").find("<svg"), std::string::npos);
  // The pictures differ, so equal outputs would mean that one input was traced twice.
  EXPECT_NE(read_file(dir + "/a.svg"), read_file(dir + "/b.svg"));
  r = in_dir({"a.pbm", "b.pbm"});
  EXPECT_TRUE(exists(dir + "/a.eps"));
  EXPECT_TRUE(exists(dir + "/b.eps"));
}

TEST_F(Workdir, MultiPageBackendCollectsInputsIntoOneFile) {
  // Several inputs with one -o are fine here because each becomes a page; for eps the same
  // arguments are refused, as the row MultipleInputsWithO expects.
  run_result r = in_dir({"-b", "ps", "-o", "all.ps", "a.pbm", "b.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir + "/all.ps").find("%%Pages: 2"), std::string::npos);
  r = in_dir({"-b", "pdf", "-o", "all.pdf", "a.pbm", "b.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  // /Count in a PDF page tree holds the number of pages.
  EXPECT_NE(read_file(dir + "/all.pdf").find("/Count 2"), std::string::npos);
  // one input with -o is fine for a single-page backend
  r = in_dir({"-o", "one.eps", "a.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir + "/one.eps"));
}

// One row gives a backend, an input name and the output name that the tracer must derive from them
// when there is no -o.
struct derive_case {
  const char *name;
  const char *backend;
  const char *input;  // relative to the work directory's subdirectory "sub"
  const char *output; // likewise
};

// Combines the work directory with a parameter in the same way as BadCommandLine.
class DerivedName : public Workdir, public testing::WithParamInterface<derive_case> {};

// The suffix is the last "." of the last path component; a name that would
// not change gets "-out".
TEST_P(DerivedName, Output) {
  const derive_case &c = GetParam();
  std::string sub = dir + "/sub";
  // The directories are made for each row, whether it uses them or not. photos.old has a dot in
  // its name to show that the search for a suffix stops at the last slash.
  mkdir(sub.c_str(), 0777);
  mkdir((sub + "/photos.old").c_str(), 0777);
  mkdir((sub + "/dir").c_str(), 0777);
  write_file(sub + "/" + c.input, PIC_A);
  // Started inside "sub", so that "../pic" leads to the work directory above it, which TearDown
  // still removes.
  run_result r = lumaric({"-b", c.backend, c.input}, "", sub);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(sub + "/" + c.output)) << c.output;
  EXPECT_EQ(read_file(sub + "/" + c.input), PIC_A); // the input is never overwritten
}

// Only the last suffix is replaced: "a.b.pbm" becomes "a.b.svg". The dots of "../pic" belong to
// the path, so ".eps" is simply appended. "x.eps" would map to itself and becomes "x.eps-out". The
// suffix needn't be the backend's name: geojson writes .json and gimppath writes .svg.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedName,
    testing::Values(derive_case{"SameSuffix", "eps", "x.eps", "x.eps-out"},
                    derive_case{"DotInDirectory", "eps", "photos.old/pic", "photos.old/pic.eps"},
                    derive_case{"ParentDirectory", "eps", "../pic", "../pic.eps"},
                    derive_case{"Subdirectory", "eps", "dir/a.pbm", "dir/a.eps"},
                    derive_case{"NoDot", "eps", "pic", "pic.eps"},
                    derive_case{"TwoDots", "svg", "a.b.pbm", "a.b.svg"},
                    derive_case{"SvgSameSuffix", "svg", "x.svg", "x.svg-out"},
                    derive_case{"Geojson", "geojson", "a.pbm", "a.json"},
                    derive_case{"DxfCapitals", "DXF", "a.pbm", "a.dxf"},
                    derive_case{"Gimppath", "gimppath", "a.pbm", "a.svg"}),
    [](const testing::TestParamInfo<derive_case> &i) { return std::string(i.param.name); });

// --------------------------------------------------- images of one stream

TEST_F(Workdir, ConcatenatedImages) {
  write_file(dir + "/three.pbm", PIC_A + PIC_B + PIC_A);
  // "-o -" sends the result to standard output although the input is a named file. EPS holds one
  // page, so only the first of the three images is traced, without a warning.
  run_result r = in_dir({"-o", "-", "three.pbm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_of(r.out, "%!PS-Adobe"), 1u);
  EXPECT_EQ(count_of(r.out, "%%EOF"), 1u);

  r = in_dir({"-b", "ps", "-o", "-", "three.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  // This backend takes the images of one file as pages, just as it does with several files.
  EXPECT_NE(r.out.find("%%Pages: 3"), std::string::npos);

  r = in_dir({"-g", "-o", "-", "three.pbm"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The PGM backend writes its images one after the other, each with its own P5 header.
  EXPECT_EQ(count_of(r.out, "P5\n"), 3u);
}

TEST_F(Workdir, JunkAfterImage) {
  write_file(dir + "/junk.pbm", PIC_A + "garbage");
  // After the first image the multi-page backend looks for another one and finds text that starts
  // none. That costs a warning only; the page already traced is kept and the status stays 0.
  run_result r = in_dir({"-b", "ps", "-o", "-", "junk.pbm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lumaric: junk.pbm: warning: junk at end of file\n");
  EXPECT_NE(r.out.find("%%Pages: 1"), std::string::npos);
  // a single-page backend never looks past the first image
  r = in_dir({"-o", "-", "junk.pbm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

struct input_case {
  const char *name;
  // Written to in.pbm as it stands; it may be empty or stop in the middle of an image.
  std::string data;
  // 2 when nothing could be traced, 0 when the input problem only leads to a warning.
  int status;
  const char *err;
};

class BadInput : public Workdir, public testing::WithParamInterface<input_case> {};

// Standard error is compared whole, so a second message would fail the test as well.
TEST_P(BadInput, Reported) {
  const input_case &c = GetParam();
  write_file(dir + "/in.pbm", c.data);
  run_result r = in_dir({"-s", "in.pbm"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

// "x" stands where the width should be, which is a format error. The truncated file announces 4 by
// 3 = 12 pixels and delivers 6; this is only a warning, so its status is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(input_case{"Empty", "", 2, "lumaric: in.pbm: empty file\n"},
                    input_case{"NotAnImage", "hello world\n", 2,
                               "lumaric: in.pbm: file format not recognized\n" MSG_FORMATS},
                    input_case{"FormatError", "P1\nx 3\n", 2,
                               "lumaric: in.pbm: file format error: invalid pbm file\n"},
                    input_case{"Truncated", "P1\n4 3\n0110\n11", 0,
                               "lumaric: warning: in.pbm: premature end of file\n"}),
    [](const testing::TestParamInfo<input_case> &i) { return std::string(i.param.name); });

TEST_F(Workdir, TruncatedImageIsStillWrittenAndStreamNotReadFurther) {
  write_file(dir + "/t.pbm", "P1\n4 3\n0110\n11");
  // A multi-page backend is used because it would go on to look for a next image. The single
  // warning and the one page show that it stops after the cut-off one.
  run_result r = in_dir({"-b", "ps", "-o", "-", "t.pbm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lumaric: warning: t.pbm: premature end of file\n");
  EXPECT_NE(r.out.find("%%Pages: 1"), std::string::npos);
}

TEST_F(Workdir, MissingInputAndUnopenableOutputExitTwo) {
  run_result r = in_dir({"missing.pbm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: missing.pbm: No such file or directory\n");
  // mode B names the input as well, after the output was opened
  r = in_dir({"-b", "ps", "-o", "out.ps", "a.pbm", "missing.pbm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: missing.pbm: No such file or directory\n");
  // The output is named in the message because opening it is what fails: its directory doesn't
  // exist. The run below repeats this with the picture on standard input.
  r = in_dir({"-o", "no/such/dir.eps", "a.pbm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: no/such/dir.eps: No such file or directory\n");
  r = in_dir({"-o", "no/such/dir.eps"}, PIC_A);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: no/such/dir.eps: No such file or directory\n");
}

TEST_F(Workdir, UnreadableInputIsASystemError) {
  // a directory opens for reading, but reading it fails
  ASSERT_EQ(std::system(("mkdir " + testsupport::shell_quote(dir + "/sub")).c_str()), 0);
  run_result r = in_dir({"-b", "svg", "-o", "out.svg", "sub"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: sub: Is a directory\n");
}

// ------------------------------------------------------------ write errors

TEST_F(Workdir, FullDiskIsAFailure) {
  // /dev/full is a Linux device on which each write fails for lack of space. A small output that
  // sits in a buffer may meet that error only when it is flushed or closed, so success can't be
  // reported before then.
  run_result r = in_dir({"-o", "/dev/full", "a.pbm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: /dev/full: No space left on device\n");
  r = in_dir({"-b", "pdf", "-o", "/dev/full"}, PIC_A);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: /dev/full: No space left on device\n");
  // A shell does the redirection, so that the tracer's own standard output is the full device. The
  // message then calls it "stdout", as there is no file name.
  r = testsupport::run({"/bin/sh", "-c", std::string(LUMARIC_BIN) + " -s >/dev/full"}, PIC_A);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: stdout: No space left on device\n");
}

// A traced page that its format cannot hold ends the run, named by its
// output.
TEST_F(Workdir, RefusedPageEndsTheRun) {
  // The numbers are finite and above 0, so they pass the option checks, and the failure comes only
  // when the page is computed: 4 pixels at a resolution of 1e-300 would measure 4 * 72 / 1e-300
  // points. The status is therefore 2 and not 1.
  struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-b", "svg", "-u", "1e300"}, "lumaric: stdout: coordinates out of range\n"},
      {{"-b", "pdf", "-r", "1e-300"}, "lumaric: stdout: page size out of range\n"},
      {{"-b", "dxf", "-S", "1e300", "-o", "out.dxf"},
       "lumaric: out.dxf: coordinates out of range\n"},
  };
  for (const auto &row : rows) {
    run_result r = in_dir(row.args, PIC_A);
    // args[1] is the backend's name, which tells the rows apart in a failure message.
    EXPECT_EQ(r.status, 2) << row.args[1];
    EXPECT_EQ(r.err, row.err) << row.args[1];
  }
}

// The informational options end early and have no input, but they too must notice that their text
// could not be written.
TEST(InfoTexts, UnwritableStandardOutputIsAFailure) {
  for (const char *opt : {"-h", "-v", "-l"}) {
    run_result r =
        testsupport::run({"/bin/sh", "-c", std::string(LUMARIC_BIN) + " " + opt + " >/dev/full"});
    EXPECT_EQ(r.status, 2) << opt;
    EXPECT_EQ(r.err, "lumaric: stdout: No space left on device\n") << opt;
  }
}

// --------------------------------------------------------- run-time options

TEST_F(Workdir, InvertTracesTheComplement) {
  // width 5: the padding bits of each row are complemented too
  std::string pic = testsupport::pbm_from_picture({"##...", "#....", "....."});
  std::string neg = testsupport::pbm_from_picture({"..###", ".####", "#####"});
  // Inverting the picture must give the same output, byte for byte, as tracing its hand-made
  // negative.
  run_result a = in_dir({"-s", "-i"}, pic);
  run_result b = in_dir({"-s"}, neg);
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  // Rules out that the outputs agree merely because they don't depend on the picture.
  EXPECT_NE(a.out, in_dir({"-s"}, pic).out);
}

TEST_F(Workdir, ProgressBarLabelsPages) {
  write_file(dir + "/two.pbm", PIC_A + PIC_B);
  // The traced pages go to /dev/null, as only the bar on standard error matters here. The input
  // holds two images, so there are two bars.
  run_result r = in_dir({"--progress", "--tty=dumb", "-b", "ps", "two.pbm", "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  std::string full = std::string(40, '=') + "| 100%\n";
  // The first bar carries the file name and the later one only its page number. The labels are
  // padded with blanks so that the bars line up.
  EXPECT_EQ(r.err, "two.pbm:              |" + full + " (p.2):               |" + full);
  // the vt100 bar redraws in place and ends its line with the full bar
  r = in_dir({"--progress", "-s"}, PIC_A);
  EXPECT_EQ(r.status, 0);
  // \033[G moves the cursor back to the first column, so the next drawing covers this one. Only
  // the first and the last state are compared; what is drawn in between is left open.
  std::string start = "stdin:                |" + std::string(40, ' ') + "| 0% \033[G";
  std::string end = "stdin:                |" + std::string(40, '=') + "| 100% \033[G\n";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
  EXPECT_NE(r.out.find("<svg"), std::string::npos);
}

// --------------------------------------------------------- SVG geometry

struct svg_case {
  const char *name;
  std::vector<std::string> args;
  // Searched for as a piece of the output, so a row may give only the attributes it is about.
  const char *size;      // width, height and viewBox attributes
  const char *transform; // the group's transform
};

// Needs no work directory: the picture goes in through standard input and the SVG comes back on
// standard output.
class SvgGeometry : public testing::TestWithParam<svg_case> {};

TEST_P(SvgGeometry, SizeAndTransform) {
  const svg_case &c = GetParam();
  std::vector<std::string> args = {"-s"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // 8 by 4 pixels, black from (2, 1) to (6, 3) counted from the top left
  std::string pic = testsupport::pbm_from_picture({"........", "..####..", "..####..", "........"});
  run_result r = lumaric(args, pic);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(c.size), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(c.transform), std::string::npos) << r.out;
}

// At 72 dpi a pixel is one point, and with 10 units to a point the scale is 0.1; y is negative
// because SVG counts downwards. At 144 dpi sizes halve. A width of 1in spreads 72 points over 8
// pixels, 9 each, and stretch 2 makes the height 4 * 9 * 2 = 72. Margins of 1pt give 8 + 2 by 4 +
// 2. Tight crops to the 4 by 2 black area, shifted by -2 and 2 + 1 = 3. Rotation changes sign: 190
// becomes -170, written as 170.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgGeometry,
    testing::Values(
        svg_case{"Default",
                 {},
                 "width=\"8.000000pt\" height=\"4.000000pt\" viewBox=\"0 0 8.000000 4.000000\"",
                 "transform=\"translate(0.000000,4.000000) scale(0.100000,-0.100000)\""},
        svg_case{"Resolution144",
                 {"-r", "144"},
                 "width=\"4.000000pt\" height=\"2.000000pt\" viewBox=\"0 0 4.000000 2.000000\"",
                 "scale(0.050000,-0.050000)"},
        svg_case{"WidthInchesStretch",
                 {"-W", "1in", "-S", "2"},
                 "width=\"72.000000pt\" height=\"72.000000pt\"",
                 "scale(0.900000,-1.800000)"},
        svg_case{"Margins",
                 {"-M", "1pt"},
                 "width=\"10.000000pt\" height=\"6.000000pt\" viewBox=\"0 0 10.000000 6.000000\"",
                 "transform=\"translate(1.000000,5.000000) scale(0.100000,-0.100000)\""},
        svg_case{"Tight",
                 {"--tight"},
                 "width=\"4.000000pt\" height=\"2.000000pt\" viewBox=\"0 0 4.000000 2.000000\"",
                 "transform=\"translate(-2.000000,3.000000) scale(0.100000,-0.100000)\""},
        svg_case{"Rotate90",
                 {"-A", "90"},
                 "width=\"4.000000pt\" height=\"8.000000pt\" viewBox=\"0 0 4.000000 8.000000\"",
                 "rotate(-90.00)"},
        svg_case{"Rotate190IsMinus170", {"--rotate", "190"}, "viewBox=", "rotate(170.00)"},
        svg_case{"Rotate540Is180",
                 {"-A", "540"},
                 "width=\"8.000000pt\" height=\"4.000000pt\"",
                 "rotate(-180.00)"},
        svg_case{"MirrorNegativeWidth",
                 {"-W", "-8pt", "-H", "4pt"},
                 "width=\"8.000000pt\" height=\"4.000000pt\"",
                 "transform=\"translate(8.000000,4.000000) scale(-0.100000,-0.100000)\""}),
    [](const testing::TestParamInfo<svg_case> &i) { return std::string(i.param.name); });

// A long refused argument is quoted by its first 80 characters only; a
// short one whole.
TEST(Refusals, LongArgumentsAreQuotedShort) {
  // Builds 10000 well-formed colours, "#000000,#111111," and so on, with the digit taken from i %
  // 10.
  std::string palette;
  for (int i = 0; i < 10000; i++)
    palette += (i ? ",#" : "#") + std::string(6, "0123456789"[i % 10]);
  // Spoils the last colour, so the fault lies far behind the part of the argument that gets
  // quoted.
  palette += "x";
  // 201 characters that start like a number; the message is expected to show 80 sevens followed by
  // the dots.
  const std::string radius = std::string(200, '7') + "q";
  struct refusal {
    // Holds the program as well, because the rows run two different ones.
    std::vector<std::string> argv;
    std::string err;
  };
  // A palette colour with its comma takes 8 characters, so the 80 quoted ones are exactly the
  // first ten colours. The short palette is quoted whole and gets no dots.
  const refusal cases[] = {
      {{LUMARIC_BIN, "--palette", palette},
       "lumaric: invalid palette -- " + palette.substr(0, 80) + "...\n"},
      {{LUMARIC_BIN, "--palette", "#12345"}, "lumaric: invalid palette -- #12345\n"},
      {{GREYFOLD_BIN, "-f", radius},
       "greyfold: invalid filter radius -- " + radius.substr(0, 80) + "...\n"},
  };
  for (const refusal &c : cases) {
    run_result r = testsupport::run(c.argv);
    // Both programs use status 1 for a refused argument.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

} // namespace
