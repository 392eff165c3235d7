// Tests of the block reading of raw rows, through both readers: images wider
// than one block in every raw PNM and uncompressed BMP form, read whole, cut
// at every kind of place (inside a pixel, at a block edge, at a row edge,
// inside the row padding), and delivered through a pipe in small pieces.
// The expected pixels come from the picture the bytes were made from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "raster/bitmap_io.h"
#include "raster/greymap.h"
#include "test_support.h"

namespace {

using testsupport::file_ptr;
using testsupport::open_bytes;

constexpr int W = 4096 + 37; // a second block per row, a partial last word
constexpr int H = 3;
constexpr int DARK = 30, LIGHT = 200; // grey levels of black and white pixels

// A raw format: how a picture becomes bytes, and what each pixel reads as.
struct format_case {
  const char *name;
  int bpp;      // bits per pixel in the file
  bool bmp;     // BMP (bottom row first, padded rows) or PNM
  int grey_off; // greymap value of a white pixel; a black one is dark_value
  int dark_value;
};

const format_case formats[] = {
    {"p4", 1, false, 255, 0},
    {"p5_8bit", 8, false, LIGHT, DARK},
    {"p5_16bit", 16, false, LIGHT * 256 * 255 / 65535, DARK * 256 * 255 / 65535},
    {"p6_8bit", 24, false, LIGHT * 3 * 85 / 255, DARK * 3 * 85 / 255},
    {"p6_16bit", 48, false, LIGHT * 256 * 3 * 85 / 65535, DARK * 256 * 3 * 85 / 65535},
    {"bmp1", 1, true, LIGHT, DARK},
    {"bmp3", 3, true, LIGHT, DARK},
    {"bmp4", 4, true, LIGHT, DARK},
    {"bmp8", 8, true, LIGHT, DARK},
    {"bmp24", 24, true, LIGHT, DARK},
    {"bmp32", 32, true, LIGHT, DARK},
    {"bmp32_masks", 33, true, LIGHT, DARK}, // 32 bits with colour masks
};

using picture = std::vector<std::vector<int>>; // [file row][x], 1 = black

picture random_picture(unsigned seed) {
  std::mt19937 gen(seed);
  picture p(H, std::vector<int>(W));
  for (auto &row : p)
    for (int &v : row) v = (int)(gen() % 3 == 0);
  return p;
}

void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i) & 0xff);
}

size_t row_bytes(const format_case &f) {
  int bits = f.bpp == 33 ? 32 : f.bpp;
  return ((size_t)W * bits + 7) / 8;
}
size_t padded_row_bytes(const format_case &f) {
  return f.bmp ? (row_bytes(f) + 3) / 4 * 4 : row_bytes(f);
}

// The bytes of one file row.
std::string row_data(const format_case &f, const std::vector<int> &row) {
  std::string s;
  auto sample16 = [&](int g) { s += (char)g, s += (char)0; }; // g * 256, MSB first
  std::vector<int> bits;                                      // for the packed forms
  for (int black : row) {
    int g = black ? DARK : LIGHT;
    switch (f.bpp) {
    case 1:
      bits.push_back(black);
      break; // bit 1 black in P4, palette entry 1 in BMP
    case 3:
    case 4:
      for (int k = f.bpp - 1; k >= 0; k--) bits.push_back(black >> k & 1);
      break;
    case 8:
      s += (char)(f.bmp ? black : g);
      break;
    case 16:
      sample16(g);
      break;
    case 24:
      s.append(3, (char)g);
      break;
    case 48:
      sample16(g), sample16(g), sample16(g);
      break;
    case 32:
      s.append(3, (char)g), s += '\0';
      break;
    case 33:
      put32(s, (uint32_t)g << 20 | (uint32_t)g << 10 | (uint32_t)g);
      break;
    }
  }
  for (size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8; k++) byte = byte << 1 | (i + k < bits.size() ? bits[i + k] : 0);
    s += (char)byte;
  }
  if (f.bmp) s.append(padded_row_bytes(f) - row_bytes(f), '\0');
  return s;
}

// The whole file and the length of its header.
std::string file_bytes(const format_case &f, const picture &p, size_t *header) {
  std::string body;
  for (int k = 0; k < H; k++) body += row_data(f, p[k]);
  if (!f.bmp) {
    std::string head = f.bpp == 1    ? "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n"
                       : f.bpp <= 16 ? "P5\n" + std::to_string(W) + " " + std::to_string(H) +
                                           (f.bpp == 8 ? " 255\n" : " 65535\n")
                                     : "P6\n" + std::to_string(W) + " " + std::to_string(H) +
                                           (f.bpp == 24 ? " 255\n" : " 65535\n");
    *header = head.size();
    return head + body;
  }
  const int bits = f.bpp == 33 ? 32 : f.bpp;
  const uint32_t info = f.bpp == 33 ? 108 : 40;
  std::string pal;
  if (bits <= 8)
    for (int i = 0; i < 1 << bits; i++) {
      int g = i == 1 ? DARK : LIGHT; // index 1 black, all others white
      pal.append(3, (char)g), pal += '\0';
    }
  std::string h = "BM";
  uint32_t offset = 14 + info + (uint32_t)pal.size();
  put32(h, offset + (uint32_t)body.size()), put32(h, 0), put32(h, offset), put32(h, info);
  put32(h, W), put32(h, H);
  h += (char)1, h += '\0', h += (char)bits, h += '\0';
  put32(h, f.bpp == 33 ? 3 : 0);
  for (int i = 0; i < 5; i++) put32(h, 0);
  if (f.bpp == 33) put32(h, 0x3ffu << 20), put32(h, 0x3ffu << 10), put32(h, 0x3ffu), put32(h, 0);
  h.append(14 + info - h.size(), '\0');
  *header = h.size() + pal.size();
  return h + pal + body;
}

// What a read of the first n bytes must give: the result, and per file row
// the number of pixels that arrived (rows kept = rows with an entry).
struct expectation {
  int r;
  std::vector<int> arrived;
};

expectation expect_cut(const format_case &f, size_t header, size_t n, size_t total) {
  if (n >= total) return {0, std::vector<int>(H, W)};
  size_t data = n - header, pr = padded_row_bytes(f), rb = row_bytes(f);
  size_t row = data / pr, within = data % pr;
  if (within >= rb) return {-2, {}}; // inside the padding
  expectation e{1, std::vector<int>(row, W)};
  int bits = f.bpp == 33 ? 32 : f.bpp;
  e.arrived.push_back((int)(within * 8 / bits));
  return e;
}

// Bitmap row of file row k in an image of `rows` rows.
int bitmap_row(const format_case &f, int k, int rows) { return f.bmp ? k : rows - 1 - k; }

void check_bitmap(const format_case &f, const picture &p, const expectation &e,
                  const std::string &bytes, const std::string &what) {
  file_ptr in = open_bytes(bytes);
  lumaric_bitmap_t *bm = nullptr;
  read_context_t rc;
  int r = bm_read(rc, in.get(), 0.5, &bm).code;
  ASSERT_EQ(r, e.r) << what;
  if (r < 0) return;
  testsupport::bm_ptr owner(bm);
  int rows = (int)e.arrived.size();
  ASSERT_EQ(bm->w, W) << what;
  ASSERT_EQ(bm->h, rows) << what;
  for (int k = 0; k < rows; k++)
    for (int x = 0; x < W; x++) {
      int want = x < e.arrived[k] ? p[k][x] : 0; // missing pixels are white
      ASSERT_EQ(bm_get_pixel(bm, x, bitmap_row(f, k, rows)), want)
          << what << " row " << k << " x " << x;
    }
}

void check_greymap(const format_case &f, const picture &p, const expectation &e,
                   const std::string &bytes, const std::string &what) {
  file_ptr in = open_bytes(bytes);
  greymap_t *gm = nullptr;
  read_context_t rc;
  int r = gm_read(rc, in.get(), &gm).code;
  ASSERT_EQ(r, e.r) << what;
  if (r < 0) return;
  int rows = (int)e.arrived.size();
  ASSERT_EQ(gm->h, rows) << what;
  for (int k = 0; k < rows; k++)
    for (int x = 0; x < W; x++) {
      int want = x >= e.arrived[k] ? 0 : p[k][x] ? f.dark_value : f.grey_off; // missing: 0
      ASSERT_EQ(gm_bget(gm, x, bitmap_row(f, k, rows)), want) << what << " row " << k << " x " << x;
    }
  gm_free(gm);
}

class BlockReading : public ::testing::TestWithParam<format_case> {};

TEST_P(BlockReading, WholeAndCutImages) {
  const format_case &f = GetParam();
  picture p = random_picture(7);
  size_t header;
  std::string bytes = file_bytes(f, p, &header);
  const size_t pr = padded_row_bytes(f), rb = row_bytes(f);
  const int bits = f.bpp == 33 ? 32 : f.bpp;
  const size_t block = (size_t)4096 * bits / 8; // bytes of the first block of a row
  const size_t cuts[] = {
      bytes.size(),             // whole
      header,                   // no pixel at all
      header + 1,               // inside the first pixel, or a few pixels of P4/1-bit
      header + block - 1,       // just before the block edge
      header + block + 1,       // just after it
      header + pr,              // at the edge of a row
      header + pr + rb - 1,     // one byte short of the second row's pixels
      header + pr + rb,         // in the padding, or at the row edge
      header + 2 * pr + rb / 2, // the middle of the last row
      bytes.size() - 1,         // the last byte missing
  };
  for (size_t n : cuts) {
    std::string cut = bytes.substr(0, n);
    expectation e = expect_cut(f, header, n, bytes.size());
    std::string what = std::string(f.name) + " cut at " + std::to_string(n);
    check_bitmap(f, p, e, cut, what);
    check_greymap(f, p, e, cut, what);
  }
}

// A pipe that delivers the bytes in pieces of 1 to 7 bytes reads as the
// same image as a file, whole and cut.
TEST_P(BlockReading, PipeInSmallPieces) {
  const format_case &f = GetParam();
  picture p = random_picture(11);
  size_t header;
  std::string whole = file_bytes(f, p, &header);
  for (size_t n : {whole.size(), header + padded_row_bytes(f) + 5}) {
    std::string bytes = whole.substr(0, n);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (size_t i = 0, k = 0; i < bytes.size(); k++) {
        size_t len = std::min(bytes.size() - i, 1 + k % 7);
        ssize_t w = write(fds[1], bytes.data() + i, len);
        if (w <= 0) break;
        i += (size_t)w;
      }
      close(fds[1]);
    });
    FILE *in = fdopen(fds[0], "rb");
    lumaric_bitmap_t *bm = nullptr;
    read_context_t rc;
    int r = bm_read(rc, in, 0.5, &bm).code;
    writer.join();
    std::fclose(in);
    expectation e = expect_cut(f, header, n, whole.size());
    ASSERT_EQ(r, e.r) << f.name;
    testsupport::bm_ptr owner(bm);
    file_ptr file = open_bytes(bytes);
    lumaric_bitmap_t *from_file = nullptr;
    ASSERT_EQ(bm_read(rc, file.get(), 0.5, &from_file).code, e.r);
    testsupport::bm_ptr owner2(from_file);
    EXPECT_EQ(testsupport::pbm_bytes(bm), testsupport::pbm_bytes(from_file)) << f.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BlockReading, ::testing::ValuesIn(formats),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
