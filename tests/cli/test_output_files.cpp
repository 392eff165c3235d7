// Purpose: end-to-end tests of the output files of both programs: a failed
// run leaves an existing output as it was and no temporary file behind; an
// output may name its own input; new files follow the umask and existing
// ones keep their mode; symbolic links are followed; /dev/null and FIFOs
// are written directly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::run_result;
using testsupport::shell_quote;
using testsupport::write_file;

// One of the two programs with an image it reads and a second one that
// breaks off with a format error, after a first image has been written.
struct program_s {
  const char *bin;
  const char *ext; // of its input images
  std::string image;
  std::string broken;
};

const program_s LUMARIC = {LUMARIC_BIN, ".pbm",
                           testsupport::pbm_from_picture({".##.", "####", ".##."}),
                           testsupport::pbm_from_picture({"##..", "##..", "...."}) + "P1\nx 3\n"};
const program_s GREYFOLD = {GREYFOLD_BIN, ".pgm", "P5\n4 2\n255\n\x10\xf0\x10\xf0\xf0\x10\xf0\x10",
                            "P5\n2 1\n255\n\x01\x02P5\n3 2\n0\n"};
const program_s *const PROGRAMS[] = {&LUMARIC, &GREYFOLD};

const std::string OLD = "the old contents\n";

struct stat lstat_of(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

mode_t mode_of(const std::string &path) { return lstat_of(path).st_mode & 07777; }

// A directory holding a, the image, and bad, the broken image, both with
// the program's input suffix, and empty (a file without any image).
class OutputFiles : public testing::Test {
protected:
  std::string dir = testsupport::temp_dir();
  void TearDown() override { std::system(("rm -rf " + shell_quote(dir)).c_str()); }
  void make_inputs(const program_s &p) {
    write_file(dir + "/a" + p.ext, p.image);
    write_file(dir + "/bad" + p.ext, p.broken);
    write_file(dir + "/empty" + p.ext, "");
  }
  run_result run(const program_s &p, const std::vector<std::string> &args,
                 const std::string &in = "") {
    std::vector<std::string> argv = {p.bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, in, dir);
  }
  // Through the shell, in the directory: "PROG" in cmd stands for the
  // program.
  run_result shell(const program_s &p, std::string cmd) {
    cmd.replace(cmd.find("PROG"), 4, shell_quote(p.bin));
    return testsupport::run({"/bin/sh", "-c", "cd " + shell_quote(dir) + " && { " + cmd + "; }"});
  }
};

// -------------------------------------------------------------- failed runs

struct failed_case {
  const char *name;
  const program_s *prog;
  std::vector<std::string> args;
  bool broken_stdin; // the broken image on standard input
  const char *target;
  std::vector<std::string> created; // outputs of the inputs before the failure
  bool linked = false;              // an existing target has a second name, written in place
};

void PrintTo(const failed_case &c, std::ostream *os) { *os << c.name; }

class FailedRun : public OutputFiles, public testing::WithParamInterface<failed_case> {};

// Whether the target existed or not, the failing run leaves it as it was,
// and no temporary file remains.
TEST_P(FailedRun, LeavesTheTargetAsItWas) {
  const failed_case &c = GetParam();
  make_inputs(*c.prog);
  const std::string target = dir + "/" + c.target;
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing target" : "new target");
    for (const std::string &f : c.created) unlink((dir + "/" + f).c_str());
    unlink((target + "-link").c_str());
    if (existed) {
      write_file(target, OLD);
      chmod(target.c_str(), 0604);
      if (c.linked) {
        ASSERT_EQ(link(target.c_str(), (target + "-link").c_str()), 0);
      }
    } else {
      unlink(target.c_str());
    }
    std::set<std::string> before = testsupport::dir_entries(dir);
    run_result r = run(*c.prog, c.args, c.broken_stdin ? c.prog->broken : "");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err, "");
    std::set<std::string> after = before;
    after.insert(c.created.begin(), c.created.end());
    EXPECT_EQ(testsupport::dir_entries(dir), after);
    if (existed) {
      EXPECT_EQ(read_file(target), OLD);
      EXPECT_EQ(mode_of(target), 0604u);
    }
    if (existed && c.linked) {
      EXPECT_EQ(read_file(target + "-link"), OLD);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRun,
    testing::Values(
        failed_case{"DerivedName", &LUMARIC, {"-b", "pdf", "bad.pbm"}, false, "bad.pdf", {}},
        failed_case{"DerivedNameOfSecondInput",
                    &LUMARIC,
                    {"-s", "a.pbm", "empty.pbm"},
                    false,
                    "empty.svg",
                    {"a.svg"}},
        failed_case{"PdfOfTwoInputs",
                    &LUMARIC,
                    {"-b", "pdf", "-o", "all.pdf", "a.pbm", "bad.pbm"},
                    false,
                    "all.pdf",
                    {}},
        failed_case{"PdfWithMissingSecondInput",
                    &LUMARIC,
                    {"-b", "pdf", "-o", "all.pdf", "a.pbm", "missing.pbm"},
                    false,
                    "all.pdf",
                    {}},
        failed_case{"StandardInput", &LUMARIC, {"-b", "ps", "-o", "out.ps"}, true, "out.ps", {}},
        failed_case{"PdfOfTwoInputsHardLinked",
                    &LUMARIC,
                    {"-b", "pdf", "-o", "all.pdf", "a.pbm", "bad.pbm"},
                    false,
                    "all.pdf",
                    {},
                    true},
        failed_case{"GreyfoldHardLinked",
                    &GREYFOLD,
                    {"-o", "all.pbm", "a.pgm", "bad.pgm"},
                    false,
                    "all.pbm",
                    {},
                    true},
        failed_case{"GreyfoldDerivedName", &GREYFOLD, {"bad.pgm"}, false, "bad.pbm", {}},
        failed_case{"GreyfoldDerivedNameOfSecondInput",
                    &GREYFOLD,
                    {"a.pgm", "empty.pgm"},
                    false,
                    "empty.pbm",
                    {"a.pbm"}},
        failed_case{"GreyfoldTwoInputs",
                    &GREYFOLD,
                    {"-o", "all.pbm", "a.pgm", "bad.pgm"},
                    false,
                    "all.pbm",
                    {}},
        failed_case{
            "GreyfoldStandardInput", &GREYFOLD, {"-o", "out.pgm", "-g"}, true, "out.pgm", {}}),
    [](const testing::TestParamInfo<failed_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------- output names its input

struct self_case {
  const char *name;
  const program_s *prog;
  std::vector<std::string> args;      // the output names the input x
  std::vector<std::string> reference; // the same to standard output, from a copy
  bool linked = false;                // x has a second name, x-link
  bool x_on_stdin = false;            // standard input reads x
};

void PrintTo(const self_case &c, std::ostream *os) { *os << c.name; }

class OutputNamesInput : public OutputFiles, public testing::WithParamInterface<self_case> {};

// The input is read whole before the output takes its place.  An input
// is never written in place, where it would be emptied before it is read:
// one with a second name is replaced too, and the other name keeps it.
TEST_P(OutputNamesInput, WritesTheWholeOutput) {
  const self_case &c = GetParam();
  write_file(dir + "/x", c.prog->image);
  write_file(dir + "/y", c.prog->image + c.prog->image);
  write_file(dir + "/copy", c.prog->image);
  std::set<std::string> entries = {"copy", "x", "y"};
  if (c.linked) {
    ASSERT_EQ(link((dir + "/x").c_str(), (dir + "/x-link").c_str()), 0);
    entries.insert("x-link");
  }
  run_result ref = run(*c.prog, c.reference);
  ASSERT_EQ(ref.status, 0) << ref.err;
  std::string cmd = "exec PROG";
  for (const std::string &a : c.args) cmd += ' ' + shell_quote(a);
  run_result r = shell(*c.prog, cmd + (c.x_on_stdin ? " < x" : ""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/x"), ref.out);
  if (c.linked) {
    EXPECT_EQ(read_file(dir + "/x-link"), c.prog->image);
  }
  EXPECT_EQ(testsupport::dir_entries(dir), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNamesInput,
    testing::Values(
        self_case{"Eps", &LUMARIC, {"-o", "x", "x"}, {"-o", "-", "copy"}},
        self_case{"PdfOfTwoInputs",
                  &LUMARIC,
                  {"-b", "pdf", "-o", "x", "x", "y"},
                  {"-b", "pdf", "-o", "-", "copy", "y"}},
        self_case{"Greyfold", &GREYFOLD, {"-o", "x", "x"}, {"-o", "-", "copy"}},
        self_case{"EpsLinked", &LUMARIC, {"-o", "x", "x"}, {"-o", "-", "copy"}, true},
        self_case{"PdfOfTwoInputsLinked",
                  &LUMARIC,
                  {"-b", "pdf", "-o", "x", "y", "x"},
                  {"-b", "pdf", "-o", "-", "y", "copy"},
                  true},
        self_case{"StandardInputLinked", &LUMARIC, {"-o", "x"}, {"-o", "-", "copy"}, true, true},
        self_case{"GreyfoldLinked", &GREYFOLD, {"-o", "x", "x"}, {"-o", "-", "copy"}, true},
        self_case{"GreyfoldStandardInputLinked",
                  &GREYFOLD,
                  {"-o", "x"},
                  {"-o", "-", "copy"},
                  true,
                  true}),
    [](const testing::TestParamInfo<self_case> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ modes, links

struct mode_case {
  const char *umask;
  mode_t existing; // 0: no file before
  mode_t expected;
};

// A new file gets 0666 less the umask, as creating it directly would; an
// existing file keeps its mode, whatever the umask.
TEST_F(OutputFiles, ModeFollowsUmaskOrExistingFile) {
  static const mode_case cases[] = {
      {"022", 0, 0644},    {"077", 0, 0600},    {"000", 0, 0666},
      {"022", 0600, 0600}, {"077", 0755, 0755}, {"000", 0640, 0640},
  };
  for (const program_s *p : PROGRAMS) {
    make_inputs(*p);
    for (const mode_case &c : cases) {
      SCOPED_TRACE(std::string(p->bin) + " umask " + c.umask + " existing " +
                   std::to_string(c.existing));
      std::string out = dir + "/out";
      unlink(out.c_str());
      if (c.existing) {
        write_file(out, OLD);
        chmod(out.c_str(), c.existing);
      }
      run_result r = shell(*p, std::string("umask ") + c.umask + "; exec PROG -o out a" + p->ext);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(read_file(out), OLD);
      EXPECT_EQ(mode_of(out), c.expected);
    }
  }
}

// As writing in place would: the owner stays, and every hard link of the
// file sees the new contents.
TEST_F(OutputFiles, ExistingFileKeepsOwnerAndLinks) {
  for (const program_s *p : PROGRAMS) {
    SCOPED_TRACE(p->bin);
    make_inputs(*p);
    std::string in = std::string("a") + p->ext;
    run_result ref = run(*p, {"-o", "-", in});
    unlink((dir + "/out").c_str());
    unlink((dir + "/other").c_str());
    write_file(dir + "/out", OLD);
    ASSERT_EQ(link((dir + "/out").c_str(), (dir + "/other").c_str()), 0);
    run_result r = run(*p, {"-o", "out", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/out"), ref.out);
    EXPECT_EQ(read_file(dir + "/other"), ref.out);

    if (geteuid() != 0) continue; // only root can give a file away
    unlink((dir + "/other").c_str());
    ASSERT_EQ(chown((dir + "/out").c_str(), 65534, 65534), 0);
    r = run(*p, {"-o", "out", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lstat_of(dir + "/out").st_uid, 65534u);
    EXPECT_EQ(lstat_of(dir + "/out").st_gid, 65534u);
    for (const std::string &name : testsupport::dir_entries(dir)) EXPECT_NE(name[0], '.') << name;
  }
}

// A link is followed, as writing through it would: the file it names is
// replaced (or created, when the link dangles) and the link stays.
TEST_F(OutputFiles, SymbolicLinksAreFollowed) {
  for (const program_s *p : PROGRAMS) {
    SCOPED_TRACE(p->bin);
    make_inputs(*p);
    run_result ref = run(*p, {"-o", "-", std::string("a") + p->ext});
    ASSERT_EQ(ref.status, 0);
    mkdir((dir + "/sub").c_str(), 0755);
    for (bool existed : {true, false}) {
      unlink((dir + "/sub/real").c_str());
      if (existed) write_file(dir + "/sub/real", OLD);
      unlink((dir + "/link").c_str());
      unlink((dir + "/chain").c_str());
      ASSERT_EQ(symlink("sub/real", (dir + "/link").c_str()), 0);
      ASSERT_EQ(symlink("link", (dir + "/chain").c_str()), 0);
      run_result r = run(*p, {"-o", "chain", std::string("a") + p->ext});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(S_ISLNK(lstat_of(dir + "/chain").st_mode));
      EXPECT_TRUE(S_ISLNK(lstat_of(dir + "/link").st_mode));
      EXPECT_EQ(read_file(dir + "/sub/real"), ref.out);
      EXPECT_EQ(testsupport::dir_entries(dir + "/sub"), std::set<std::string>{"real"});
    }
  }
}

// /dev/null, a FIFO and a pipe reached through /dev/stdout are written, not
// replaced.
TEST_F(OutputFiles, DevicesAndFifosAreWrittenDirectly) {
  struct stat null_before = lstat_of("/dev/null");
  ASSERT_TRUE(S_ISCHR(null_before.st_mode));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  for (const program_s *p : PROGRAMS) {
    SCOPED_TRACE(p->bin);
    make_inputs(*p);
    std::string in = std::string("a") + p->ext;
    run_result ref = run(*p, {"-o", "-", in});
    run_result r = run(*p, {"-o", "/dev/null", in});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat null_after = lstat_of("/dev/null");
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);

    r = shell(*p,
              "timeout 20 cat fifo > got & PROG -o fifo " + in + "; status=$?; wait; exit $status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir + "/fifo").st_mode));
    EXPECT_EQ(read_file(dir + "/got"), ref.out);

    r = shell(*p, "PROG -o /dev/stdout " + in + " | cat > piped");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/piped"), ref.out);
  }
}

} // namespace
