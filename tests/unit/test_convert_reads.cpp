// Purpose: the reads of the conversion library's outputs are independent:
// two outputs on two threads, each reading its own multi-page TIFF, get
// every page of it, and an image library's warning reaches the output's
// warnings instead of standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "test_support.h"
#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

using testsupport::read_file;

using zedadivudo::options_ptr;
using zedadivudo::output_ptr;

void put16(std::string &s, unsigned v) {
  s += (char)(v & 0xff);
  s += (char)(v >> 8 & 0xff);
}
void put32(std::string &s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A little-endian TIFF of `pages` uncompressed bilevel 16 x 16 pages, each
// with a black square whose size tells the page (black is 1).
std::string multipage_tiff(int pages) {
  std::string s = "II";
  put16(s, 42);
  put32(s, 8);
  const int entries = 8;
  const uint32_t ifd_size = 2 + 12 * entries + 4, data = 32;
  for (int p = 0; p < pages; p++) {
    const uint32_t at = (uint32_t)s.size(), pixels = at + ifd_size;
    const uint32_t tags[entries][3] = {{256 | 3 << 16, 1, 16}, {257 | 3 << 16, 1, 16},
                                       {258 | 3 << 16, 1, 1},  {259 | 3 << 16, 1, 1},
                                       {262 | 3 << 16, 1, 0},  {273 | 4 << 16, 1, pixels},
                                       {278 | 3 << 16, 1, 16}, {279 | 4 << 16, 1, data}};
    put16(s, entries);
    for (const auto &t : tags) {
      put16(s, t[0] & 0xffff);
      put16(s, t[0] >> 16);
      put32(s, t[1]);
      put32(s, t[2]);
    }
    put32(s, p + 1 < pages ? pixels + data : 0);
    const int side = 1 + p % 14;
    for (int y = 0; y < 16; y++) {
      unsigned row = y < side ? (0xffffu << (16 - side)) & 0xffffu : 0;
      s += (char)(row >> 8);
      s += (char)(row & 0xff);
    }
  }
  return s;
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
  EXPECT_EQ(c.warnings, "lumaric: stdin: warning: png: tEXt: CRC error\n");
  EXPECT_NE(c.bytes.find(pages_line(1)), std::string::npos);
}

} // namespace
