// Purpose: the engine end to end.  Bitmaps made here are traced with
// lumaric_trace, the curves are flattened and filled at pixel centres with
// the non-zero winding rule, and the picture must match the input except
// right at the boundaries: every pixel whose 3 x 3 neighbourhood is uniform
// in the input keeps its colour.  A fault in any stage (polygon, placement,
// orientation of holes, smoothing, joining) shows up as wrong pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "zedadivudo/zedadivudo.h"

namespace {

using picture_fn = std::function<bool(int x, int y)>;

struct picture_case {
  const char *name;
  int w, h;
  picture_fn black;
};

double hypot2(double x, double y) { return x * x + y * y; }

bool in_disc(int x, int y, double cx, double cy, double r) {
  return hypot2(x + 0.5 - cx, y + 0.5 - cy) < r * r;
}

bool in_ring(int x, int y, double cx, double cy, double r0, double r1) {
  return in_disc(x, y, cx, cy, r1) && !in_disc(x, y, cx, cy, r0);
}

// Distance from a pixel centre to the segment (ax, ay)-(bx, by).
double seg_dist(int x, int y, double ax, double ay, double bx, double by) {
  double px = x + 0.5 - ax, py = y + 0.5 - ay, dx = bx - ax, dy = by - ay;
  double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::sqrt(hypot2(px - t * dx, py - t * dy));
}

// Blocky glyphs of a 5 x 7 font, scaled by s, top row first.
bool glyphs(int x, int y, int h, int s) {
  static const char *rows[7] = {
      " ###  ####   ###  #   #  ### ", "#   # #   # #   # #   # #   #",
      "#   # #   # #     #   # #   #", "##### ####  #      # #   ### ",
      "#   # #   # #       #   #   #", "#   # #   # #   #   #   #   #",
      "#   # ####   ###    #    ### ",
  };
  int gx = (x - 4) / s, gy = (h - 1 - y - 4) / s;
  if (x < 4 || h - 1 - y < 4 || gy >= 7 || gx >= 29) return false;
  return rows[gy][gx] == '#';
}

std::vector<picture_case> pictures() {
  return {
      {"disc", 60, 50, [](int x, int y) { return in_disc(x, y, 30, 25, 19.3); }},
      {"ring", 70, 70, [](int x, int y) { return in_ring(x, y, 35, 35, 14, 27); }},
      {"frame_with_island", 80, 60,
       [](int x, int y) {
         bool outer = x >= 5 && x < 75 && y >= 5 && y < 55;
         bool hole = x >= 15 && x < 65 && y >= 15 && y < 45;
         bool island = in_disc(x, y, 40, 30, 9);
         bool island_hole = in_disc(x, y, 40, 30, 4);
         return (outer && !hole) || (island && !island_hole);
       }},
      {"thin_lines", 90, 60,
       [](int x, int y) {
         return (y == 10 && x >= 5 && x < 85) || (x == 8 && y >= 15 && y < 55) ||
                (y >= 20 && y < 22 && x >= 20 && x < 80) || seg_dist(x, y, 20, 30, 85, 55) < 0.8 ||
                seg_dist(x, y, 30, 55, 70, 26) < 1.3;
       }},
      {"letters", 4 + 29 * 4 + 4, 4 + 7 * 4 + 4,
       [](int x, int y) { return glyphs(x, y, 4 + 7 * 4 + 4, 4); }},
      {"letters_small", 4 + 29 * 2 + 4, 4 + 7 * 2 + 4,
       [](int x, int y) { return glyphs(x, y, 4 + 7 * 2 + 4, 2); }},
      {"ragged_blob", 64, 64,
       [](int x, int y) {
         double a = std::atan2(y + 0.5 - 32, x + 0.5 - 32);
         double r = 20 + 4 * std::sin(5 * a) + 2 * std::cos(11 * a);
         return hypot2(x + 0.5 - 32, y + 0.5 - 32) < r * r && !in_disc(x, y, 30, 34, 6);
       }},
      {"width_33_edge", 33, 40,
       [](int x, int y) { return x >= 20 && y >= 3 && y < 37 && !(x >= 26 && y >= 10 && y < 30); }},
  };
}

struct param_case {
  const char *name;
  double alphamax;
  int opticurve;
};

const param_case param_cases[] = {
    {"default", 1.0, 1},
    {"no_opticurve", 1.0, 0},
    {"polygon", 0.0, 1},
};

// Flatten every path of the trace into closed polylines and fill them with
// the non-zero winding rule at the centres of a grid of scale x scale
// subpixels per pixel.
std::vector<int> fill_trace(const lumaric_state_t *st, int scale, int w, int h) {
  // diff[y][x]: winding change for the pixel centres from x on.
  std::vector<int> diff(size_t(h) * (w + 1), 0);
  auto edge = [&](double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    int dir = y1 > y0 ? 1 : -1;
    double ylo = std::min(y0, y1), yhi = std::max(y0, y1);
    // pixel centres yc = y + 0.5 with ylo <= yc < yhi
    int ya = std::max(0, int(std::ceil(ylo - 0.5)));
    for (int y = ya; y < h && y + 0.5 < yhi; y++) {
      double yc = y + 0.5;
      double xc = x0 + (yc - y0) * (x1 - x0) / (y1 - y0);
      // centres strictly right of the crossing
      int x = int(std::floor(xc - 0.5)) + 1;
      diff[size_t(y) * (w + 1) + std::clamp(x, 0, w)] += dir;
    }
  };
  for (const lumaric_path_t *p = st->plist; p; p = p->next) {
    const lumaric_curve_t &c = p->curve;
    EXPECT_GT(c.n, 0);
    if (c.n == 0) continue;
    lumaric_dpoint_t cur = c.c[c.n - 1][2];
    auto line_to = [&](lumaric_dpoint_t q) {
      edge(cur.x * scale, cur.y * scale, q.x * scale, q.y * scale);
      cur = q;
    };
    for (int i = 0; i < c.n; i++) {
      if (c.tag[i] == TAG_CORNER) {
        line_to(c.c[i][1]);
        line_to(c.c[i][2]);
      } else {
        EXPECT_EQ(c.tag[i], TAG_CURVE);
        lumaric_dpoint_t p0 = cur, p1 = c.c[i][0], p2 = c.c[i][1], p3 = c.c[i][2];
        const int pieces = 32;
        for (int k = 1; k <= pieces; k++) {
          double t = double(k) / pieces, s = 1 - t;
          line_to(
              {s * s * s * p0.x + 3 * s * s * t * p1.x + 3 * s * t * t * p2.x + t * t * t * p3.x,
               s * s * s * p0.y + 3 * s * s * t * p1.y + 3 * s * t * t * p2.y + t * t * t * p3.y});
        }
      }
    }
  }
  std::vector<int> filled(size_t(w) * h, 0);
  for (int y = 0; y < h; y++) {
    int wind = 0;
    for (int x = 0; x < w; x++) {
      wind += diff[size_t(y) * (w + 1) + x];
      filled[size_t(y) * w + x] = wind != 0;
    }
  }
  return filled;
}

class RenderBack : public ::testing::TestWithParam<std::tuple<picture_case, param_case>> {};

TEST_P(RenderBack, FilledCurvesMatchTheBitmapAwayFromBoundaries) {
  const picture_case &pc = std::get<0>(GetParam());
  const param_case &prm = std::get<1>(GetParam());
  lumaric_bitmap_t *bm = bm_alloc(pc.w, pc.h);
  ASSERT_NE(bm, nullptr);
  int black = 0;
  for (int y = 0; y < pc.h; y++)
    for (int x = 0; x < pc.w; x++)
      if (pc.black(x, y)) {
        bm_put_pixel(bm, x, y, 1);
        black++;
      }
  ASSERT_GT(black, 0);

  lumaric_param_t *param = lumaric_param_default();
  ASSERT_NE(param, nullptr);
  param->alphamax = prm.alphamax;
  param->opticurve = prm.opticurve;
  lumaric_state_t *st = lumaric_trace(param, bm);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->status, TRACE_OK);
  ASSERT_NE(st->plist, nullptr);

  // 5 x 5 subpixels: the middle one sits at the pixel centre.
  const int S = 5;
  std::vector<int> filled = fill_trace(st, S, pc.w * S, pc.h * S);
  int checked = 0, wrong = 0, boundary = 0, boundary_diff = 0;
  double coverage_error = 0;
  int edges = 0;
  std::string where;
  for (int y = 0; y < pc.h; y++) {
    for (int x = 0; x < pc.w; x++) {
      int v = bm_get_pixel(bm, x, y);
      bool uniform = true;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (bm_get_pixel(bm, x + dx, y + dy) != v) uniform = false;
      int f = filled[(size_t(y) * S + S / 2) * pc.w * S + size_t(x) * S + S / 2];
      int cov = 0;
      for (int sy = 0; sy < S; sy++)
        for (int sx = 0; sx < S; sx++) cov += filled[(size_t(y) * S + sy) * pc.w * S + x * S + sx];
      coverage_error += std::fabs(cov / double(S * S) - v);
      edges += (bm_get_pixel(bm, x + 1, y) != v) + (bm_get_pixel(bm, x, y + 1) != v);
      if (x == 0) edges += v;
      if (y == 0) edges += v;
      if (uniform) {
        checked++;
        if (f != v) {
          if (wrong++ < 8) where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
      } else {
        boundary++;
        if (f != v) boundary_diff++;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong pixels away from the boundaries:" << where;
  EXPECT_GT(checked, pc.w * pc.h / 4);
  // At the boundaries the filled area departs from the pixels by less than
  // a third of a pixel per unit of boundary on average.
  EXPECT_LT(coverage_error / edges, 1.0 / 3)
      << boundary_diff << " of " << boundary << " boundary pixels differ";

  lumaric_state_free(st);
  lumaric_param_free(param);
  bm_free(bm);
}

INSTANTIATE_TEST_SUITE_P(Pictures, RenderBack,
                         ::testing::Combine(::testing::ValuesIn(pictures()),
                                            ::testing::ValuesIn(param_cases)),
                         [](const auto &p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::get<1>(p.param).name;
                         });

} // namespace
