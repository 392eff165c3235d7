// Purpose: end-to-end tests of batch runs in both programs: --keep-going
// goes on past damaged inputs and ends with a summary and status 2, leaving
// no partial output; --output-dir mirrors the inputs' folders;
// --files-from reads names by line or NUL-separated, also from standard
// input; --update skips the inputs whose output is newer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::run_result;
using testsupport::shell_quote;
using testsupport::write_file;

// One program with the options of its runs here, the suffixes of its
// inputs and outputs, a good image and a damaged one that breaks off after
// a first image has been written.
struct program_s {
  const char *name;
  const char *bin;
  std::vector<std::string> args;
  const char *in_ext, *out_ext;
  std::string image, broken;
};

const program_s LUMARIC = {"lumaric",
                           LUMARIC_BIN,
                           {"-b", "pgm"},
                           ".pbm",
                           ".pgm",
                           testsupport::pbm_from_picture({".##.", "####", ".##."}),
                           testsupport::pbm_from_picture({"##..", "##..", "...."}) + "P1\nx 3\n"};
const program_s GREYFOLD = {"greyfold",
                            GREYFOLD_BIN,
                            {},
                            ".pgm",
                            ".pbm",
                            "P5\n4 2\n255\n\x10\xf0\x10\xf0\xf0\x10\xf0\x10",
                            "P5\n2 1\n255\n\x01\x02P5\n3 2\n0\n"};

class BatchRuns : public testing::TestWithParam<const program_s *> {
protected:
  const program_s &p = *GetParam();
  std::string dir = testsupport::temp_dir();
  void TearDown() override { std::system(("rm -rf " + shell_quote(dir)).c_str()); }

  // The program with its options, then args, run in dir.
  run_result run(const std::vector<std::string> &args, const std::string &in = "") {
    std::vector<std::string> argv = {p.bin};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, in, dir);
  }
  std::string input(const std::string &stem) const { return stem + p.in_ext; }
  std::string output(const std::string &stem) const { return stem + p.out_ext; }
  void make(const std::string &rel, const std::string &data) {
    std::system(("mkdir -p \"$(dirname " + shell_quote(dir + "/" + rel) + ")\"").c_str());
    write_file(dir + "/" + rel, data);
  }
  bool exists(const std::string &rel) const {
    struct stat st;
    return stat((dir + "/" + rel).c_str(), &st) == 0;
  }
  // What a run of the program alone makes of the good image.
  std::string single_output() {
    make("single/x" + std::string(p.in_ext), p.image);
    EXPECT_EQ(run({"single/x" + std::string(p.in_ext)}).status, 0);
    return read_file(dir + "/single/" + output("x"));
  }
  // Everything in dir's folder rel, one name a line, sorted.
  std::string tree(const std::string &rel) {
    return testsupport::run(
               {"sh", "-c", "cd " + shell_quote(dir + "/" + rel) + " && find . | LC_ALL=C sort"})
        .out;
  }
};

// Damaged, unreadable and missing inputs are reported when they fail and
// again in the summary; the others are converted with the bytes a single
// run gives; a damaged input that broke off after a page leaves no output
// (an old one keeps its contents) and no temporary file.
TEST_P(BatchRuns, KeepGoingReportsFailuresAndConvertsTheRest) {
  const std::string good = single_output();
  make(input("a"), p.image);
  make(input("bad"), p.broken);
  make(input("empty"), "");
  make(input("c"), p.image);
  make(output("bad"), "old\n");
  run_result r =
      run({"--keep-going", input("a"), input("bad"), input("missing"), input("empty"), input("c")});
  EXPECT_EQ(r.status, 2);
  const std::string prog = p.name;
  const std::string bad = prog + ": " + input("bad") + ": file format error: ";
  const std::string missing = prog + ": " + input("missing") + ": No such file or directory\n";
  const std::string empty = prog + ": " + input("empty") + ": empty file\n";
  size_t at = r.err.find(prog + ": 5 inputs: 2 done, 0 up to date, 3 failed\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string failures = r.err.substr(0, at), summary = r.err.substr(at);
  for (const std::string *text : {&failures, &summary}) {
    EXPECT_NE(text->find(bad), std::string::npos) << *text;
    EXPECT_NE(text->find(missing), std::string::npos) << *text;
    EXPECT_NE(text->find(empty), std::string::npos) << *text;
    EXPECT_LT(text->find(bad), text->find(empty));
  }
  EXPECT_EQ(read_file(dir + "/" + output("a")), good);
  EXPECT_EQ(read_file(dir + "/" + output("c")), good);
  EXPECT_EQ(read_file(dir + "/" + output("bad")), "old\n");
  EXPECT_FALSE(exists(output("empty")));
  EXPECT_FALSE(exists(output("missing")));
  EXPECT_EQ(tree("").find("/."), std::string::npos) << "a temporary file is left";
}

// Without --keep-going the first failure ends the run, as always; all
// inputs good, --keep-going ends with status 0 and its summary.
TEST_P(BatchRuns, WithoutKeepGoingTheFirstFailureEndsTheRun) {
  make(input("a"), p.image);
  make(input("bad"), p.broken);
  make(input("c"), p.image);
  run_result r = run({input("a"), input("bad"), input("c")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find(" inputs: "), std::string::npos);
  EXPECT_TRUE(exists(output("a")));
  EXPECT_FALSE(exists(output("c")));

  r = run({"--keep-going", input("a"), input("c")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(p.name) + ": 2 inputs: 2 done, 0 up to date, 0 failed\n");
}

// The inputs' paths are mirrored under the output folder, which is made
// with the folders it needs: "." and ".." are resolved, and a path that
// climbs out of the working folder (or an absolute one) stays inside.
TEST_P(BatchRuns, OutputDirMirrorsTheInputsPaths) {
  const std::string good = single_output();
  for (const char *stem : {"in/a", "in/deep/er/b", "in/c"}) make(input(stem), p.image);
  run_result r = run({"--output-dir", "out/x", input("in/a"), input("./in/deep/er/../er/b"),
                      input("../" + dir.substr(dir.rfind('/') + 1) + "/in/c")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string base = dir.substr(dir.rfind('/') + 1);
  EXPECT_EQ(tree("out/x"), ".\n./in\n./in/" + output("a") +
                               "\n./in/deep\n./in/deep/er\n./in/deep/er/" + output("b") + "\n./" +
                               base + "\n./" + base + "/in\n./" + base + "/in/" + output("c") +
                               "\n");
  EXPECT_EQ(read_file(dir + "/out/x/in/deep/er/" + output("b")), good);

  // an absolute input name lands under the folder too
  r = run({"--output-dir", "abs", dir + "/" + input("in/a")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/abs" + dir + "/in/" + output("a")), good);
  // -o names the one output: no folder of outputs, no skipping, no going on
  for (const char *opt : {"--output-dir=out", "--keep-going", "--update"}) {
    r = run({opt, "-o", "all", input("in/a")});
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_NE(r.err.find("cannot be used with -o"), std::string::npos) << r.err;
  }
}

// Names one a line from a file or standard input; NUL-separated with
// --null, as find -print0 writes them (a name may hold blanks and a
// newline); empty names are skipped; a missing list is a run-time failure.
TEST_P(BatchRuns, FilesFromReadsLinesOrNulSeparatedNames) {
  const std::string good = single_output();
  for (const char *stem : {"a", "b c", "new\nline"}) make(input(stem), p.image);
  write_file(dir + "/list", input("a") + "\n\n" + input("b c") + "\n");
  run_result r = run({"--files-from", "list", "--output-dir", "lines"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree("lines"), ".\n./" + output("a") + "\n./" + output("b c") + "\n");

  r = run({"--files-from", "-", "--null", "--output-dir", "nul", input("a")},
          input("new\nline") + '\0' + input("b c") + '\0');
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree("nul"),
            ".\n./" + output("a") + "\n./" + output("b c") + "\n./" + output("new\nline") + "\n");
  EXPECT_EQ(read_file(dir + "/nul/" + output("new\nline")), good);

  r = run({"--files-from", "nolist"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string(p.name) + ": nolist: No such file or directory\n");
  // an empty list converts nothing
  write_file(dir + "/emptylist", "");
  r = run({"--files-from", "emptylist"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// A stopped run restarted with --update converts only the inputs without
// an output, or with one older than the input; the others stay untouched.
TEST_P(BatchRuns, UpdateSkipsInputsWhoseOutputIsNewer) {
  for (const char *stem : {"a", "b", "c"}) make(input(stem), p.image);
  ASSERT_EQ(run({"--output-dir", "out", input("a"), input("b")}).status, 0);
  // c has no output yet; a's input changes after its output was made
  make("out/" + output("b"), "kept\n");
  ASSERT_EQ(std::system(("touch -d '2 minutes ago' " + shell_quote(dir + "/out/" + output("a")) +
                         " " + shell_quote(dir + "/" + input("b")))
                            .c_str()),
            0);
  run_result r =
      run({"--update", "--keep-going", "--output-dir", "out", input("a"), input("b"), input("c")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(p.name) + ": 3 inputs: 2 done, 1 up to date, 0 failed\n");
  EXPECT_EQ(read_file(dir + "/out/" + output("b")), "kept\n");
  EXPECT_NE(read_file(dir + "/out/" + output("a")), "");
  EXPECT_TRUE(exists("out/" + output("c")));
}

INSTANTIATE_TEST_SUITE_P(Programs, BatchRuns, testing::Values(&LUMARIC, &GREYFOLD),
                         [](const testing::TestParamInfo<const program_s *> &i) {
                           return std::string(i.param->name);
                         });

// The tracer's progress display counts the files of a batch run, with the
// bar of each page under its file.
TEST(BatchProgress, CountsTheFilesOfTheRun) {
  std::string dir = testsupport::temp_dir();
  const std::string image = testsupport::pbm_from_picture({".##.", "####", ".##."});
  write_file(dir + "/a.pbm", image);
  write_file(dir + "/b.pbm", image + image);
  run_result r = testsupport::run({LUMARIC_BIN, "-b", "ps", "--progress", "--tty", "dumb",
                                   "--output-dir", "o", "a.pbm", "b.pbm"},
                                  "", dir);
  std::system(("rm -rf " + shell_quote(dir)).c_str());
  EXPECT_EQ(r.status, 0);
  const std::string bar = " |" + std::string(40, '=') + "| 100%\n";
  EXPECT_EQ(r.err, "lumaric: file 1 of 2: a.pbm\n" + std::string("a.pbm:") + std::string(15, ' ') +
                       bar + "lumaric: file 2 of 2: b.pbm\nb.pbm:" + std::string(15, ' ') + bar +
                       " (p.2):" + std::string(14, ' ') + bar);
}

// Several inputs traced side by side give what one after another gives:
// every output byte, every message in its place and the exit status, for
// every thread count; a failure in the middle ends the run with the
// outputs before it written and none after it (an old one untouched, no
// folder made for it alone), or with --keep-going the run goes on.
TEST(BatchSideBySide, EveryThreadCountGivesTheSerialRun) {
  // pictures of different sizes, a file that breaks off after its first
  // row (a warning), a two-page file, one that fails and a folder of inputs
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 9; i++) {
    std::vector<std::string> rows;
    for (int y = 0; y < 6 + 3 * i; y++) {
      std::string row;
      for (int x = 0; x < 5 + 4 * i; x++) row += (x * 7 + y * (i + 3)) % 5 < 2 ? '#' : '.';
      rows.push_back(row);
    }
    files.emplace_back("f" + std::to_string(i) + ".pbm", testsupport::pbm_from_picture(rows));
  }
  const std::string two = files[1].second + files[2].second;
  files.emplace_back("short.pbm", "P1\n4 3\n1 0 1 1\n0 1");
  files.emplace_back("two.pbm", two);
  files.emplace_back("bad.pbm", "P1\nx 3\n");
  files.emplace_back("deep/er/g.pbm", files[3].second);
  // an old output after the failure, and one --update finds newer
  files.emplace_back("out/f7.svg", "old\n");
  files.emplace_back("f5.svg", "kept\n");
  const std::vector<std::string> some = {"f0.pbm", "short.pbm", "f1.pbm", "two.pbm",
                                         "f2.pbm", "f3.pbm",    "f4.pbm", "f5.pbm",
                                         "f6.pbm", "f7.pbm",    "f8.pbm"};
  std::vector<std::string> failing = some;
  failing.insert(failing.begin() + 4, "bad.pbm");
  failing.insert(failing.begin() + 7, "deep/er/g.pbm");
  std::vector<std::string> missing = failing;
  missing.insert(missing.begin() + 2, "missing.pbm");

  struct row_s {
    const char *name;
    std::vector<std::string> options;
    const std::vector<std::string> *inputs;
    int status;
  };
  const row_s rows[] = {
      {"all good", {"-b", "svg"}, &some, 0},
      {"all good, pages", {"-b", "ps", "--output-dir", "out"}, &some, 0},
      {"failure in the middle", {"-b", "svg", "--output-dir", "out"}, &failing, 2},
      {"failure, keep going", {"-b", "eps", "--keep-going", "--output-dir", "out"}, &missing, 2},
      {"update", {"-b", "svg", "--update", "--keep-going"}, &some, 0},
  };
  for (const row_s &row : rows) {
    std::string serial_err, serial_tree;
    int serial_status = -1;
    for (const char *j : {"1", "2", "7"}) {
      SCOPED_TRACE(std::string(row.name) + ", -j " + j);
      const std::string dir = testsupport::temp_dir();
      for (const auto &f : files) {
        std::system(("mkdir -p \"$(dirname " + shell_quote(dir + "/" + f.first) + ")\"").c_str());
        write_file(dir + "/" + f.first, f.second);
      }
      std::system(("touch -d '2 minutes ago' " + shell_quote(dir + "/f5.pbm")).c_str());
      std::vector<std::string> argv = {LUMARIC_BIN, "-j", j};
      argv.insert(argv.end(), row.options.begin(), row.options.end());
      argv.insert(argv.end(), row.inputs->begin(), row.inputs->end());
      run_result r = testsupport::run(argv, "", dir);
      // every file and folder after the run, each file with its contents
      run_result t = testsupport::run(
          {"sh", "-c",
           "cd " + shell_quote(dir) +
               " && find . ! -name '*.pbm' | LC_ALL=C sort | while read -r f; do echo \"== $f\"; "
               "[ -f \"$f\" ] && cat \"$f\"; done"});
      std::system(("rm -rf " + shell_quote(dir)).c_str());
      EXPECT_EQ(r.status, row.status) << r.err;
      if (serial_status < 0) {
        serial_status = r.status;
        serial_err = r.err;
        serial_tree = t.out;
        continue;
      }
      EXPECT_EQ(r.status, serial_status);
      EXPECT_EQ(r.err, serial_err);
      EXPECT_EQ(t.out, serial_tree);
    }
    // what one after another gives, checked once
    if (row.inputs == &failing) {
      EXPECT_NE(serial_tree.find("./out/f1.svg"), std::string::npos) << serial_tree;
      EXPECT_EQ(serial_tree.find("./out/f2.svg"), std::string::npos) << serial_tree;
      EXPECT_EQ(serial_tree.find("./out/deep"), std::string::npos) << serial_tree;
      EXPECT_NE(serial_tree.find("old"), std::string::npos) << serial_tree;
      EXPECT_EQ(serial_err, "lumaric: warning: short.pbm: premature end of file\n"
                            "lumaric: bad.pbm: file format error: invalid pbm file\n");
    }
    if (row.inputs == &missing) {
      EXPECT_NE(serial_err.find(": 14 inputs: 12 done, 0 up to date, 2 failed\n"),
                std::string::npos)
          << serial_err;
    }
    if (std::find(row.options.begin(), row.options.end(), "--update") != row.options.end()) {
      EXPECT_NE(serial_err.find(": 11 inputs: 10 done, 1 up to date, 0 failed\n"),
                std::string::npos)
          << serial_err;
    }
  }
}

} // namespace
