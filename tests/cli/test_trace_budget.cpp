// Purpose: work under the memory budget (--max-memory) in both programs: a
// page whose tracing (or greyfold's filtering) would take more fails with a
// message naming the option, as other resource failures do, and leaves an
// existing output as it was; a page that fits gives the same bytes as
// without a budget.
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

// Each program and mode: its work on a page under a small budget is
// refused with a message naming the budget, status 2, and the output left
// as it was.
struct refusal {
  const char *name;
  const char *program;
  std::vector<std::string> args; // before the page
  const char *page;              // noise.pbm or blank.pbm
  const char *what;              // the work the message names
};

TEST(TraceBudget, DenseNoiseFailsWithAMessageATextPageTraces) {
  testsupport::bm_ptr noise(testsupport::noise_bitmap(1000, 1000, 50));
  const std::string dir = testsupport::temp_dir(), page = dir + "/noise.pbm";
  testsupport::write_file(page, testsupport::pbm_bytes(noise.get()));
  testsupport::bm_ptr blank(bm_alloc(2000, 2000));
  testsupport::write_file(dir + "/blank.pbm", testsupport::pbm_bytes(blank.get()));
  const std::vector<refusal> refusals = {
      {"bilevel", LUMARIC_BIN, {"--max-memory", "4M"}, "noise.pbm", "tracing"},
      {"colour", LUMARIC_BIN, {"--max-memory", "4M", "--colors=2"}, "noise.pbm", "tracing"},
      // no paths, but the colour labels and the speckles' regions take 6
      // bytes a pixel beside the image's 3
      {"colour, blank", LUMARIC_BIN, {"--max-memory", "20M", "--colors=2"}, "blank.pbm", "tracing"},
      // no strokes, but the grid's bit planes take 2.5 bits a pixel
      {"centreline", LUMARIC_BIN, {"--max-memory", "1M", "--centerline"}, "blank.pbm", "tracing"},
      // few paths, but a canvas of 2 bytes a pixel
      {"pgm", LUMARIC_BIN, {"--max-memory", "4M", "-b", "pgm"}, "blank.pbm", "rendering"},
      // 2 bytes a pixel of greymap and as much again for its highpass copy
      {"greyfold", GREYFOLD_BIN, {"--max-memory", "3M"}, "noise.pbm", "filtering"},
  };
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/" + c.page, out = dir + "/noise.svg";
    testsupport::write_file(out, "before");
    std::vector<std::string> args = {c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {in, "-o", out});
    run_result r = run(args);
    EXPECT_EQ(r.status, 2);
    // the budget less the raster's own bytes
    const std::string prog = c.program == std::string(LUMARIC_BIN) ? "lumaric" : "greyfold";
    const std::string head = prog + ": " + in + ": " + c.what + " needs more than the ";
    const std::string tail = " bytes of memory that it may take (--max-memory)\n";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail);
    EXPECT_EQ(read_file(out), "before");
    EXPECT_EQ(testsupport::dir_entries(dir),
              (std::set<std::string>{"blank.pbm", "noise.pbm", "noise.svg"}));
  }
  // pages that fit: the same bytes as without a budget
  const std::string fixtures = std::string(GOLDEN_DIR) + "/fixtures/";
  const std::vector<std::vector<std::string>> fitting = {
      {LUMARIC_BIN, "-b", "svg", fixtures + "text.pbm"},
      {LUMARIC_BIN, "-b", "pdf", fixtures + "text.pbm"},
      {LUMARIC_BIN, "-b", "geojson", fixtures + "text.pbm"},
      {LUMARIC_BIN, "-b", "svg", "--centerline", fixtures + "text.pbm"},
      {LUMARIC_BIN, "-b", "pgm", fixtures + "text.pbm"},
      {LUMARIC_BIN, "-b", "svg", "--colors=8", fixtures + "photo_rgb.ppm"},
      {GREYFOLD_BIN, "-s", "2", fixtures + "photo.pgm"},
      {GREYFOLD_BIN, "-g", "-s", "4", fixtures + "photo.pgm"},
  };
  for (std::vector<std::string> args : fitting) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    args.insert(args.end(), {"-o", "-"});
    std::vector<std::string> held = args;
    held.insert(held.begin() + 1, {"--max-memory", "4M"});
    run_result free = run(args), within = run(held);
    ASSERT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(within.status, 0) << within.err;
    EXPECT_EQ(within.out, free.out);
  }
}

} // namespace
