// Tests of the safe output files: whichever way a process ends while an
// output is being written (an exit from anywhere, a terminating signal), the
// temporary file is removed and the target keeps its contents; a signal
// that was ignored stays ignored; a failing final rename loses nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "cli/output_file.h"
#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

class OutputFile : public testing::Test {
protected:
  std::string dir = testsupport::temp_dir();
  std::string target = dir + "/out";
  void SetUp() override { write_file(target, "old\n"); }
  void TearDown() override { std::system(("rm -rf " + testsupport::shell_quote(dir)).c_str()); }
};

struct ending_case {
  const char *name;
  void (*end)(FILE *f); // run in the child once a page has been written
  bool completes;       // the new contents arrive
  int status, signal;   // how the child ends
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

class Ending : public OutputFile, public testing::WithParamInterface<ending_case> {};

TEST_P(Ending, LeavesOldOrNewContentsAndNoTemporaryFile) {
  const ending_case &c = GetParam();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE *f = output_open(target.c_str());
    if (!f) _exit(99);
    std::fputs("new\n", f);
    std::fflush(f);
    c.end(f);
    _exit(98);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  if (c.signal) {
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), c.signal);
  } else {
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), c.status);
  }
  EXPECT_EQ(read_file(target), c.completes ? "new\n" : "old\n");
  EXPECT_EQ(testsupport::dir_entries(dir), std::set<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ending,
    testing::Values(ending_case{"Closed", [](FILE *f) { std::exit(output_close(f) == 0 ? 0 : 1); },
                                true, 0, 0},
                    ending_case{"Exit", [](FILE *) { std::exit(2); }, false, 2, 0},
                    ending_case{"ReturnWithoutClosing", [](FILE *) { std::exit(0); }, false, 0, 0},
                    ending_case{"Terminated", [](FILE *) { raise(SIGTERM); }, false, 0, SIGTERM},
                    ending_case{"Interrupted", [](FILE *) { raise(SIGINT); }, false, 0, SIGINT}),
    [](const testing::TestParamInfo<ending_case> &i) { return std::string(i.param.name); });

// Every signal that ends the program by default ends it as it would, and
// removes the temporary file first.
TEST_F(OutputFile, EveryEndingSignalRemovesTheTemporaryFile) {
  for (int sig :
       {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit none = {0, 0}; // no core file of the signals that dump one
      setrlimit(RLIMIT_CORE, &none);
      FILE *f = output_open(target.c_str());
      if (!f) _exit(99);
      std::fputs("new\n", f);
      std::fflush(f);
      raise(sig);
      _exit(98);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_EQ(testsupport::dir_entries(dir), std::set<std::string>{"out"});
  }
}

// A program started with SIGHUP ignored (under nohup) keeps ignoring it.
TEST_F(OutputFile, IgnoredSignalStaysIgnored) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    FILE *f = output_open(target.c_str());
    if (!f) _exit(99);
    std::fputs("new\n", f);
    raise(SIGHUP);
    _exit(output_close(f) == 0 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(read_file(target), "new\n");
}

// When the complete file cannot take the target's place, the failure is
// reported and the temporary file removed.
TEST_F(OutputFile, FailingRenameIsReported) {
  FILE *f = output_open(target.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new\n", f);
  // the target turns into a directory, which a file cannot replace
  ASSERT_EQ(unlink(target.c_str()), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  EXPECT_NE(output_close(f), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(testsupport::dir_entries(dir), std::set<std::string>{"out"});
  EXPECT_EQ(testsupport::dir_entries(target), std::set<std::string>{});
}

} // namespace
