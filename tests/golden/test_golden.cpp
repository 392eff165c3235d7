// Purpose: byte-exact golden outputs of whole runs.  Every row of cases.txt
// runs one program on one fixture and compares its standard output with a
// committed file, byte for byte; a difference is reported with its offset,
// line and the two lines.  With GOLDEN_UPDATE=1 in the environment each run
// rewrites its golden file instead (regenerate.sh does that).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct golden_case {
  int line = 0;        // line number in cases.txt
  std::string file;    // golden file name in expected/
  std::string name;    // test name: the file name before its last dot
  std::string program; // lumaric or greyfold
  std::string fixture; // input file in fixtures/, given on standard input
  std::vector<std::string> args;
};

// Shown in test lists and messages in place of the record's bytes.
void PrintTo(const golden_case &c, std::ostream *os) { *os << c.file; }

const std::string TABLE = std::string(GOLDEN_DIR) + "/cases.txt";

std::vector<golden_case> read_table() {
  std::vector<golden_case> cases;
  std::ifstream in(TABLE);
  std::string text;
  for (int line = 1; std::getline(in, text); line++) {
    std::istringstream fields(text);
    golden_case c;
    c.line = line;
    if (!(fields >> c.file) || c.file[0] == '#') continue;
    fields >> c.program >> c.fixture;
    for (std::string a; fields >> a;) c.args.push_back(a);
    c.name = c.file.substr(0, c.file.rfind('.'));
    cases.push_back(c);
  }
  return cases;
}

bool valid_name(const std::string &name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (!std::isalnum((unsigned char)ch) && ch != '_') return false;
  return true;
}

// Where two outputs first differ: byte offset, line and column, both lines.
std::string describe_difference(const std::string &want, const std::string &got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) at++;
  size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  size_t line_no = 1;
  for (size_t i = 0; i < line_start; i++) line_no += want[i] == '\n';
  auto line_of = [&](const std::string &s) {
    std::string shown;
    for (size_t i = line_start; i < s.size() && s[i] != '\n' && shown.size() < 160; i++) {
      unsigned char ch = (unsigned char)s[i];
      if (ch >= 32 && ch < 127) {
        shown += (char)ch;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", ch);
        shown += hex;
      }
    }
    return shown;
  };
  std::ostringstream msg;
  msg << "first difference at byte " << at << " (line " << line_no << ", column "
      << at - line_start + 1 << "); golden has " << want.size() << " bytes, output " << got.size()
      << "\n  golden: " << line_of(want) << "\n  output: " << line_of(got);
  return msg.str();
}

class Golden : public testing::TestWithParam<golden_case> {};

TEST_P(Golden, Output) {
  const golden_case &c = GetParam();
  SCOPED_TRACE("cases.txt line " + std::to_string(c.line) + ": " + c.file);
  ASSERT_TRUE(valid_name(c.name)) << "a golden's name is letters, digits and _ before the dot";
  std::string bin;
  if (c.program == "lumaric") bin = LUMARIC_BIN;
  if (c.program == "greyfold") bin = GREYFOLD_BIN;
  ASSERT_FALSE(bin.empty()) << "unknown program '" << c.program << "'";
  std::string input = testsupport::read_file(std::string(GOLDEN_DIR) + "/fixtures/" + c.fixture);
  ASSERT_FALSE(input.empty()) << "missing fixture " << c.fixture;

  std::vector<std::string> argv = {bin};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  testsupport::run_result r = testsupport::run(argv, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  std::string path = std::string(GOLDEN_DIR) + "/expected/" + c.file;
  const char *update = std::getenv("GOLDEN_UPDATE");
  if (update && std::string(update) == "1") {
    testsupport::write_file(path, r.out);
    return;
  }
  std::ifstream probe(path, std::ios::binary);
  ASSERT_TRUE(probe.good()) << "missing golden " << path << " (run tests/golden/regenerate.sh)";
  std::string want = testsupport::read_file(path);
  if (r.out != want)
    ADD_FAILURE() << "output differs from " << path << ": " << describe_difference(want, r.out);
}

std::string case_name(const testing::TestParamInfo<golden_case> &info) {
  std::string n = info.param.name;
  for (char &ch : n)
    if (!std::isalnum((unsigned char)ch)) ch = '_';
  return n.empty() ? "line" + std::to_string(info.param.line) : n;
}

INSTANTIATE_TEST_SUITE_P(Whole, Golden, testing::ValuesIn(read_table()), case_name);

} // namespace
