// Purpose: the reads of the conversion library's outputs are independent:
// two outputs on two threads, each reading its own multi-page TIFF, get
// every page of it, and an image library's warning reaches the output's
// warnings instead of standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

using testsupport::read_file;

using zedadivudo::options_ptr;
using zedadivudo::output_ptr;

// A TIFF of `pages` 16 x 16 pages, each with a black square whose size
// tells the page.
std::string multipage_tiff(int pages) {
  std::vector<std::vector<std::string>> pictures;
  for (int p = 0; p < pages; p++) {
    const int side = 1 + p % 14;
    std::vector<std::string> rows;
    for (int y = 0; y < 16; y++)
      rows.push_back(y < side ? std::string(side, '#') + std::string(16 - side, '.')
                              : std::string(16, '.'));
    pictures.push_back(rows);
  }
  return testsupport::tiff_from_pictures(pictures, 16);
}

struct converted {
  int status;
  std::string bytes, error, warnings;
};

converted convert(const std::string &image, const char *backend) {
  options_ptr opt(lumaric_options_new());
  EXPECT_EQ(lumaric_options_set(opt.get(), "backend", backend), 0);
  output_ptr out(lumaric_output_new(opt.get(), nullptr, nullptr));
  converted c;
  c.status = lumaric_output_add_image(out.get(), image.data(), image.size(), nullptr);
  if (c.status == 0) c.status = lumaric_output_finish(out.get());
  size_t len = 0;
  const char *data = lumaric_output_data(out.get(), &len);
  c.bytes.assign(data ? data : "", len);
  c.error = lumaric_output_error(out.get());
  c.warnings = lumaric_output_warnings(out.get());
  return c;
}

std::string pages_line(int n) { return "%%Pages: " + std::to_string(n) + "\n"; }

TEST(ConvertReads, MultiPageTiffsOnTwoThreadsKeepEveryPage) {
  const std::string a = multipage_tiff(20), b = multipage_tiff(17);
  const std::string alone_a = convert(a, "ps").bytes, alone_b = convert(b, "ps").bytes;
  ASSERT_NE(alone_a.find(pages_line(20)), std::string::npos);
  ASSERT_NE(alone_b.find(pages_line(17)), std::string::npos);
  int same[2] = {0, 0};
  const int rounds = 20;
  auto work = [&](const std::string *image, const std::string *alone, int *count) {
    for (int i = 0; i < rounds; i++) *count += convert(*image, "ps").bytes == *alone;
  };
  std::thread ta(work, &a, &alone_a, &same[0]), tb(work, &b, &alone_b, &same[1]);
  ta.join();
  tb.join();
  EXPECT_EQ(same[0], rounds);
  EXPECT_EQ(same[1], rounds);
}

// The warning is the program's line, kept with the output; the page is
// still written.
TEST(ConvertReads, LibraryWarningReachesTheOutputsWarnings) {
  std::string png = read_file(std::string(FIXTURES_DIR) + "/drawing-rgb.png");
  const std::string text("\0\0\0\x05tEXtab\0cd\0\0\0\0", 17); // a wrong CRC
  png.insert(33, text);
  converted c = convert(png, "ps");
  EXPECT_EQ(c.status, 0) << c.error;
  EXPECT_EQ(c.warnings, "lumaric: <memory>: warning: png: tEXt: CRC error\n");
  EXPECT_NE(c.bytes.find(pages_line(1)), std::string::npos);
}

} // namespace
