// Purpose: tracing under the memory budget (--max-memory): a page whose
// paths would take more fails with a message naming the option, as other
// resource failures do, and leaves an existing output as it was; a page
// that fits is traced to the same bytes as without a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::run_result;

TEST(TraceBudget, DenseNoiseFailsWithAMessageATextPageTraces) {
  testsupport::bm_ptr noise(testsupport::noise_bitmap(1000, 1000, 50));
  const std::string dir = testsupport::temp_dir(), page = dir + "/noise.pbm";
  testsupport::write_file(page, testsupport::pbm_bytes(noise.get()));
  for (const char *colour : {"", "--colors=2"}) {
    SCOPED_TRACE(colour);
    const std::string out = dir + "/noise.svg";
    testsupport::write_file(out, "before");
    std::vector<std::string> args = {LUMARIC_BIN, "--max-memory", "4M", page, "-o", out};
    if (*colour) args.push_back(colour);
    run_result r = run(args);
    EXPECT_EQ(r.status, 2);
    // the budget less the raster's own bytes
    const std::string head = "lumaric: " + page + ": tracing needs more than the ";
    const std::string tail = " bytes of memory that it may take (--max-memory)\n";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail);
    EXPECT_EQ(read_file(out), "before");
    EXPECT_EQ(testsupport::dir_entries(dir), (std::set<std::string>{"noise.pbm", "noise.svg"}));
  }
  const std::string text = std::string(GOLDEN_DIR) + "/fixtures/text.pbm";
  for (const char *backend : {"svg", "pdf", "geojson"}) {
    SCOPED_TRACE(backend);
    run_result free = run({LUMARIC_BIN, "-b", backend, text, "-o", "-"});
    run_result held = run({LUMARIC_BIN, "-b", backend, "--max-memory", "4M", text, "-o", "-"});
    ASSERT_EQ(free.status, 0);
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.out, free.out);
  }
}

} // namespace
