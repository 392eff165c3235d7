// Tests of the pgm backend: page_pgm on a hand-made path (exact bytes,
// mirrored placement, impossible canvas) and lumaric -b pgm end to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/backend_pgm.h"
#include "lumaric/main.h"
#include "test_support.h"
#include "writer_support.h"

using testsupport::pbm_from_picture;
using testsupport::run;
using testsupport::run_result;

namespace {

const std::string HEADER_COMMENT = "# created by lumaric 1.16, written by the lumaric developers\n";

// The square (1.5, 1.5)..(4.5, 4.5) as a closed curve of four corners, in
// counter-clockwise order.
struct square_path {
  lumaric_dpoint_t c[4][3] = {};
  int32_t tag[4] = {TAG_CORNER, TAG_CORNER, TAG_CORNER, TAG_CORNER};
  lumaric_path_t path{};
  square_path() {
    const lumaric_dpoint_t v[4] = {{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}};
    for (int i = 0; i < 4; i++) {
      const lumaric_dpoint_t &n = v[(i + 1) % 4];
      c[i][1] = v[i];
      c[i][2] = {(v[i].x + n.x) / 2, (v[i].y + n.y) / 2};
    }
    path.area = 9;
    path.sign = '+';
    path.curve.n = 4;
    path.curve.tag = tag;
    path.curve.c = c;
  }
};

writer_settings_t set;

imginfo_t geometry(double w, double h) {
  imginfo_t g{};
  g.pixwidth = 6;
  g.pixheight = 6;
  g.width = w;
  g.height = h;
  trans_from_rect(&g.trans, 6, 6);
  trans_scale_to_size(&g.trans, w, h);
  return g;
}

// What page_pgm writes, or the empty text with *rc set on failure.
std::string page_bytes(lumaric_path_t *plist, imginfo_t *g, int *rc) {
  return testsupport::write_page(page_pgm, set, plist, *g, rc);
}

// The 6 x 6 square's expected picture, rows from the top.
std::string square_pixels(bool mirrored) {
  std::string s;
  for (int y = 5; y >= 0; y--)
    for (int x = 0; x < 6; x++) {
      bool in_x = x >= 2 && x <= 3, in_y = y >= 2 && y <= 3;
      bool edge_x = x == 1 || x == 4, edge_y = y == 1 || y == 4;
      int v = 255;
      if (in_x && in_y)
        v = 0;
      else if (edge_x && in_y)
        v = x == 1 ? 128 : 127;
      else if (in_x && edge_y)
        v = y == 4 ? 128 : 127;
      else if (edge_x && edge_y)
        v = x == 4 && y == 1 ? 191 : 192;
      s += (char)v;
    }
  if (mirrored) // flipped left to right, with the values the flipped outline gets
    for (int r = 0; r < 6; r++)
      for (int x = 0; x < 3; x++) std::swap(s[r * 6 + x], s[r * 6 + 5 - x]);
  return s;
}

TEST(PgmBackend, PageOfASquare) {
  set.gamma = 1.0;
  square_path sq;
  imginfo_t g = geometry(6, 6);
  int rc;
  std::string out = page_bytes(&sq.path, &g, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "P5\n" + HEADER_COMMENT + "6 6 255\n" + square_pixels(false));
}

// A mirroring placement reverses the outline; the picture is flipped, not
// inverted in tone.  The flip moves the 127/128 and 191/192 pairs with it
// only up to the orientation's own truncation, so compare within 1.
TEST(PgmBackend, MirroredPlacement) {
  set.gamma = 1.0;
  square_path sq;
  imginfo_t g = geometry(-6, 6);
  int rc;
  std::string out = page_bytes(&sq.path, &g, &rc);
  EXPECT_EQ(rc, 0);
  std::string head = "P5\n" + HEADER_COMMENT + "6 6 255\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  std::string px = out.substr(head.size()), want = square_pixels(true);
  ASSERT_EQ(px.size(), want.size());
  for (size_t i = 0; i < px.size(); i++)
    EXPECT_NEAR((unsigned char)px[i], (unsigned char)want[i], 1) << i;
}

// Gamma changes the mid-tones only.
TEST(PgmBackend, GammaKeepsBlackAndWhite) {
  set.gamma = 2.2;
  square_path sq;
  imginfo_t g = geometry(6, 6);
  int rc;
  std::string out = page_bytes(&sq.path, &g, &rc);
  std::string px = out.substr(out.size() - 36), lin = square_pixels(false);
  for (size_t i = 0; i < 36; i++) {
    unsigned char a = (unsigned char)px[i], b = (unsigned char)lin[i];
    if (b == 0 || b == 255)
      EXPECT_EQ(a, b);
    else
      EXPECT_GT(a, b);
  }
  set.gamma = 1.0;
}

// Margins that leave less than nothing give no canvas: a failure, not a
// PGM with a negative size.
TEST(PgmBackend, ImpossibleCanvasFails) {
  square_path sq;
  imginfo_t g = geometry(6, 6);
  g.lmar = -10;
  testsupport::mem_writer m(set);
  EXPECT_EQ(page_pgm(&m.w, &sq.path, &g), 1);
  EXPECT_STREQ(m.w.refusal, "image size out of range");
  EXPECT_EQ(m.str(), "");
  // an empty canvas is no PGM image either, even without paths
  imginfo_t e = geometry(6, 6);
  e.trans.bb[0] = 0;
  testsupport::mem_writer n(set);
  EXPECT_EQ(page_pgm(&n.w, nullptr, &e), 1);
  EXPECT_STREQ(n.w.refusal, "image size out of range");
  EXPECT_EQ(n.str(), "");
}

// One PGM image from its header on; returns the position after it, or
// npos when the text does not hold one.
size_t parse_pgm(const std::string &s, size_t pos, int *w, int *h, std::string *pixels) {
  if (s.compare(pos, 3 + HEADER_COMMENT.size(), "P5\n" + HEADER_COMMENT) != 0)
    return std::string::npos;
  pos += 3 + HEADER_COMMENT.size();
  int n = 0;
  if (std::sscanf(s.c_str() + pos, "%d %d 255\n%n", w, h, &n) != 2 || n == 0)
    return std::string::npos;
  pos += n;
  size_t len = (size_t)*w * *h;
  if (pos + len > s.size()) return std::string::npos;
  *pixels = s.substr(pos, len);
  return pos + len;
}

const std::vector<std::string> SHAPE = {
    "..............", "..########....", "..########....", "..##....##....", "..##....######",
    "..##....######", "..########....", "..............", "......##......", "..............",
};

TEST(PgmBackendCli, TracedPictureComesBack) {
  run_result r = run({LUMARIC_BIN, "-b", "pgm"}, pbm_from_picture(SHAPE));
  ASSERT_EQ(r.status, 0) << r.err;
  int w, h;
  std::string px;
  ASSERT_EQ(parse_pgm(r.out, 0, &w, &h, &px), r.out.size());
  ASSERT_EQ(w, 14);
  ASSERT_EQ(h, 10);
  // Far from boundaries the rendering is the bitmap.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      bool black = SHAPE[y][x] == '#', near_edge = false;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          int yy = y + dy, xx = x + dx;
          bool b = yy >= 0 && yy < h && xx >= 0 && xx < w && SHAPE[yy][xx] == '#';
          near_edge |= b != black;
        }
      if (!near_edge) {
        EXPECT_EQ((unsigned char)px[y * w + x], black ? 0 : 255) << x << "," << y;
      }
    }
}

// Multi-page: every image of a file, and of every file with -o, becomes one
// PGM image of the output; -x scales the canvas.
TEST(PgmBackendCli, SeveralImagesAndScale) {
  std::string three =
      pbm_from_picture(SHAPE) + pbm_from_picture({"##..", "##.."}) + pbm_from_picture({"#"});
  run_result r = run({LUMARIC_BIN, "-g", "-x", "2"}, three);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<int, int>> sizes;
  size_t pos = 0;
  while (pos < r.out.size()) {
    int w, h;
    std::string px;
    pos = parse_pgm(r.out, pos, &w, &h, &px);
    ASSERT_NE(pos, std::string::npos);
    sizes.push_back({w, h});
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{28, 20}, {8, 4}, {2, 2}}));

  std::string dir = testsupport::temp_dir();
  testsupport::write_file(dir + "/a.pbm", pbm_from_picture(SHAPE));
  testsupport::write_file(dir + "/b.pbm", pbm_from_picture({"#."}));
  r = run({LUMARIC_BIN, "-b", "pgm", "-o", "both.pgm", "a.pbm", "b.pbm"}, "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string both = testsupport::read_file(dir + "/both.pgm");
  int w, h;
  std::string px;
  pos = parse_pgm(both, 0, &w, &h, &px);
  ASSERT_NE(pos, std::string::npos);
  EXPECT_EQ(w, 14);
  ASSERT_EQ(parse_pgm(both, pos, &w, &h, &px), both.size());
  EXPECT_EQ(w, 2);
  // derived name in mode C
  r = run({LUMARIC_BIN, "-b", "pgm", "a.pbm"}, "", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(parse_pgm(testsupport::read_file(dir + "/a.pgm"), 0, &w, &h, &px) != std::string::npos,
            true);
  std::system(("rm -rf " + dir).c_str());
}

// A negative width mirrors the picture left to right (tones kept).  Every
// partial contribution to a pixel is truncated, towards lighter for one
// orientation and towards darker for the other, so boundary pixels of the
// two agree within a few levels only.
TEST(PgmBackendCli, MirroredWidth) {
  run_result plain = run({LUMARIC_BIN, "-b", "pgm"}, pbm_from_picture(SHAPE));
  run_result mirror =
      run({LUMARIC_BIN, "-b", "pgm", "-W", "-14", "-H", "10"}, pbm_from_picture(SHAPE));
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(mirror.status, 0) << mirror.err;
  int w, h, w2, h2;
  std::string a, b;
  ASSERT_NE(parse_pgm(plain.out, 0, &w, &h, &a), std::string::npos);
  ASSERT_NE(parse_pgm(mirror.out, 0, &w2, &h2, &b), std::string::npos);
  ASSERT_EQ(w2, w);
  ASSERT_EQ(h2, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      EXPECT_NEAR((unsigned char)a[y * w + x], (unsigned char)b[y * w + (w - 1 - x)], 8)
          << x << "," << y;
}

// Margins larger than the image: the page cannot be made; the driver
// reports it with the output's name.
TEST(PgmBackendCli, NegativeCanvasIsAnError) {
  run_result r = run({LUMARIC_BIN, "-b", "pgm", "-L", "-100"}, pbm_from_picture(SHAPE));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lumaric: stdout: image size out of range\n");
  EXPECT_EQ(r.out, "");
}

} // namespace
