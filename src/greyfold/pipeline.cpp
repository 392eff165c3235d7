// Purpose: the preprocessor's image pipeline: inversion, highpass, recursive
// lowpass, and integer scaling (linear or cubic) fused with thresholding.
#include "greyfold/pipeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "common/parallel.h"
#include "greyfold/greyfold.h"

namespace greyfold {

namespace {

// A radius filters only when positive: 0 (and not-a-number) would make the
// filter coefficients meaningless, and means no filtering.
bool filters(double radius) { return radius > 0; }

// Release a greymap without losing the error number of a failure before it.
void gm_release(greymap_t *gm) {
  int e = errno;
  gm_free(gm);
  errno = e;
}

// Sample with coordinates clamped into the greymap: border samples repeat
// outward.  Only for greymaps with width and height > 0.
inline int clamped(const greymap_t *gm, int x, int y) {
  x = x < 0 ? 0 : x >= gm->w ? gm->w - 1 : x;
  y = y < 0 ? 0 : y >= gm->h ? gm->h - 1 : y;
  return gm_uget(gm, x, y);
}

// Storing a computed value drops its fraction and keeps 16 bits.
inline gm_sample_t to_sample(double v) { return (gm_sample_t)(int)v; }

// One row or column of n samples, stride apart: forward and backward
// recursions with a shared state (which folds the response past the right
// end back in), then the tail that folds the response past the left end
// back into the start of the line.
void lowpass_line(gm_sample_t *p, ptrdiff_t stride, int n, double A, double B) {
  double f = 0, g = 0;
  for (int x = 0; x < n; x++) {
    gm_sample_t &v = p[x * stride];
    f = B * f + A * v;
    g = B * g + A * f;
    v = to_sample(g);
  }
  for (int x = n - 1; x >= 0; x--) {
    gm_sample_t &v = p[x * stride];
    f = B * f + A * v;
    g = B * g + A * f;
    v = to_sample(g);
  }
  for (int x = 0; x < n; x++) {
    f = B * f;
    g = B * g + A * f;
    if (f + g < 1.0 / 255) break;
    gm_sample_t &v = p[x * stride];
    v = to_sample(v + g);
  }
}

// Size of an output scaled by s: false with ENOMEM when a dimension leaves
// the int range or the storage leaves the signed 32-bit range.
bool scaled_size(const greymap_t *gm, int s, int bilevel, int *sw, int *sh) {
  int64_t w = (int64_t)s * gm->w, h = (int64_t)s * gm->h;
  if (w > INT32_MAX || h > INT32_MAX) {
    errno = ENOMEM;
    return false;
  }
  int64_t row_bytes = bilevel ? (int64_t)bm_dy_for_width((int32_t)w) * 4 : w * 2;
  if (h > 0 && row_bytes > INT32_MAX / h) {
    errno = ENOMEM;
    return false;
  }
  *sw = (int)w;
  *sh = (int)h;
  return true;
}

// A fresh output: a white bitmap, or a greymap of zeros.
result_t new_output(int w, int h, int bilevel) {
  result_t r;
  if (bilevel)
    r.bm = bm_alloc(w, h);
  else
    r.gm = gm_new(w, h);
  return r;
}

bool failed(const result_t &r) { return !r.bm && !r.gm; }

// Rows (or columns) a thread takes at least: fewer are done faster than a
// thread starts.
constexpr int MIN_LINES = 32;

// Output pixel (x, y) from the interpolated value v.
inline void put_output(result_t &r, int x, int y, double v, double c1) {
  if (r.bm)
    bm_put_pixel_unchecked(r.bm, x, y, v < c1);
  else
    gm_uput(r.gm, x, y, to_sample(v));
}

// The rows worth walking: none of an image without columns, whatever
// height it claims.
inline int walked_rows(const greymap_t *gm) { return gm->w > 0 ? gm->h : 0; }

} // namespace

void invert_greymap(greymap_t *gm) {
  for (int y = 0; y < walked_rows(gm); y++) {
    gm_sample_t *row = gm_scanline(gm, y);
    for (int x = 0; x < gm->w; x++) row[x] = (gm_sample_t)(255 - row[x]);
  }
}

void lowpass(greymap_t *gm, double lambda, int threads) {
  if (!filters(lambda)) return;
  // Two cascaded first-order recursions; B nears 1 as the radius grows.
  double c = 1 + 2 / (lambda * lambda);
  double B = c - std::sqrt(c * c - 1);
  double A = 1 - B;
  // Radii so small that c * c leaves the double range give B minus infinity
  // or not a number, and the recursion no defined value.  A vanishing radius
  // tends to B = 0, no blur at all, which they get.
  if (!(B > -1 && B <= 1)) return;
  // Every row, then every column, is filtered on its own: threads take
  // ranges of them.
  run_split(gm->h, threads, MIN_LINES, [&](int y0, int y1, int) {
    for (int y = y0; y < y1; y++) lowpass_line(gm_scanline(gm, y), 1, gm->w, A, B);
  });
  run_split(gm->w, threads, MIN_LINES, [&](int x0, int x1, int) {
    for (int x = x0; x < x1; x++) lowpass_line(gm_index(gm, x, 0), gm->dy, gm->h, A, B);
  });
}

int apply_highpass(greymap_t *gm, double lambda, int threads) {
  greymap_t *gm1 = gm_dup(gm);
  if (!gm1) return 1;
  if (gm1->w > 0 && gm1->h > 0) lowpass(gm1, lambda, threads);
  run_split(gm->h, threads, MIN_LINES, [&](int y0, int y1, int) {
    for (int y = y0; y < y1; y++) {
      gm_sample_t *row = gm_scanline(gm, y);
      const gm_sample_t *blur = gm_scanline(gm1, y);
      for (int x = 0; x < gm->w; x++) row[x] = to_sample((row[x] - blur[x]) + 128.0);
    }
  });
  gm_free(gm1);
  return 0;
}

lumaric_bitmap_t *threshold_greymap(const greymap_t *gm, double c1, int threads) {
  lumaric_bitmap_t *bm = bm_alloc(gm->w, gm->h);
  if (!bm) return nullptr;
  run_split(walked_rows(gm), threads, MIN_LINES, [&](int y0, int y1, int) {
    for (int y = y0; y < y1; y++) {
      const gm_sample_t *row = gm_scanline(gm, y);
      for (int x = 0; x < gm->w; x++)
        if (row[x] < c1) bm_put_pixel_unchecked(bm, x, y, 1);
    }
  });
  return bm;
}

result_t scale_linear(const greymap_t *gm, int s, int bilevel, double c1, int threads) {
  int sw, sh;
  if (!scaled_size(gm, s, bilevel, &sw, &sh)) return {};
  result_t r = new_output(sw, sh, bilevel);
  if (failed(r)) return r;

  // One s x s output block per input pixel, interpolated towards the
  // following input pixels (the last column and row repeat themselves).
  // Rows outside, for the caches; every block is independent, and threads
  // take ranges of input rows (whose output rows no other thread writes).
  run_split(walked_rows(gm), threads, MIN_LINES / s + 1, [&](int j0, int j1, int) {
    for (int j = j0; j < j1; j++) {
      for (int i = 0; i < gm->w; i++) {
        int p00 = clamped(gm, i, j), p01 = clamped(gm, i, j + 1);
        int p10 = clamped(gm, i + 1, j), p11 = clamped(gm, i + 1, j + 1);
        if (bilevel) {
          bool d00 = p00 < c1, d01 = p01 < c1, d10 = p10 < c1, d11 = p11 < c1;
          if (d00 && d01 && d10 && d11) {
            for (int x = 0; x < s; x++)
              for (int y = 0; y < s; y++) bm_put_pixel_unchecked(r.bm, s * i + x, s * j + y, 1);
            continue;
          }
          if (!d00 && !d01 && !d10 && !d11) continue; // the block stays white
        }
        for (int x = 0; x < s; x++) {
          double xx = (double)x / s;
          double p0 = p00 * (1 - xx) + p10 * xx;
          double p1 = p01 * (1 - xx) + p11 * xx;
          for (int y = 0; y < s; y++) {
            double yy = (double)y / s;
            double av = p0 * (1 - yy) + p1 * yy;
            put_output(r, s * i + x, s * j + y, av, c1);
          }
        }
      }
    }
  });
  return r;
}

result_t scale_cubic(const greymap_t *gm, int s, int bilevel, double c1, int threads) {
  int sw, sh;
  if (!scaled_size(gm, s, bilevel, &sw, &sh)) return {};
  // An empty greymap has no samples to interpolate from.
  if (gm->w == 0 || gm->h == 0) return new_output(sw, sh, bilevel);

  // Threads take ranges of input rows, each with a window of its own.
  int workers = threads;
  if (workers > gm->h / MIN_LINES) workers = gm->h / MIN_LINES;
  if (workers < 1) workers = 1;
  using weights = std::array<double, 4>;
  std::vector<weights> kernel;
  std::vector<std::vector<weights>> windows;
  try {
    kernel.resize((size_t)s);
    windows.resize((size_t)workers);
    for (auto &w : windows) w.resize((size_t)s);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return {};
  }
  result_t r = new_output(sw, sh, bilevel);
  if (failed(r)) return r;

  // Catmull-Rom weights of the neighbours at offsets -1, 0, +1, +2 for the
  // sub-positions t = k/s; written as in the cubic convolution formulas.
  for (int k = 0; k < s; k++) {
    double t = (double)k / s;
    kernel[k][0] = 0.5 * t * (t - 1) * (1 - t);
    kernel[k][1] = (1 + t) * ((1 - t) * (1 - t)) + 0.5 * t * (t - 1) * (t - 2);
    kernel[k][2] = 0.5 * t * (1 + t) * (1 - t) - (t * t) * (t - 2);
    kernel[k][3] = 0.5 * (t * t) * (t - 1);
  }

  // Window column l: the vertical interpolation of input column xcol at the
  // s sub-rows of row y.
  auto fill_column = [&](std::vector<weights> &window, int l, int xcol, int y) {
    int c0 = clamped(gm, xcol, y - 1), c1s = clamped(gm, xcol, y);
    int c2 = clamped(gm, xcol, y + 1), c3 = clamped(gm, xcol, y + 2);
    for (int k = 0; k < s; k++) {
      const weights &w = kernel[k];
      window[k][l] = w[0] * c0 + w[1] * c1s + w[2] * c2 + w[3] * c3;
    }
  };

  run_split(walked_rows(gm), workers, 1, [&](int y0, int y1, int worker) {
    std::vector<weights> &window = windows[(size_t)worker];
    for (int y = y0; y < y1; y++) {
      for (int l = 0; l < 4; l++) fill_column(window, l, l - 1, y);
      for (int x = 0; x < gm->w; x++) {
        for (int k = 0; k < s; k++) {
          const weights &col = window[k];
          for (int i = 0; i < s; i++) {
            const weights &w = kernel[i];
            double v = col[0] * w[0] + col[1] * w[1] + col[2] * w[2] + col[3] * w[3];
            put_output(r, s * x + i, s * y + k, v, c1);
          }
        }
        if (x + 1 < gm->w) {
          // Slide the window one input column to the right.
          for (int k = 0; k < s; k++) {
            window[k][0] = window[k][1];
            window[k][1] = window[k][2];
            window[k][2] = window[k][3];
          }
          fill_column(window, 3, x + 3, y);
        }
      }
    }
  });
  return r;
}

long long pipeline_need(const info_t &info, const greymap_t *gm) {
  const bool nonempty = gm->w > 0 && gm->h > 0;
  const long long samples = (long long)gm->w * gm->h * (long long)sizeof(gm_sample_t);
  const long long copy = info.highpass && nonempty && filters(info.lambda) ? samples : 0;
  int sw = gm->w, sh = gm->h;
  // a scaled size that cannot be made fails in the pipeline, and takes nothing
  if (info.scale != 1 && !scaled_size(gm, info.scale, info.bilevel, &sw, &sh)) return 0;
  long long out = 0;
  if (info.bilevel)
    out = (long long)bm_dy_for_width(sw) * sh * (long long)sizeof(lumaric_word);
  else if (info.scale != 1)
    out = (long long)sw * sh * (long long)sizeof(gm_sample_t);
  return std::max(copy, out);
}

result_t pipeline(const info_t &info, greymap_t *gm) {
  const bool nonempty = gm->w > 0 && gm->h > 0;
  // A scaled size that cannot be made fails before any filtering.
  int sw, sh;
  if (info.scale != 1 && !scaled_size(gm, info.scale, info.bilevel, &sw, &sh)) {
    gm_release(gm);
    return {};
  }
  if (info.invert) invert_greymap(gm);
  const int threads = thread_count(info.threads);
  if (info.highpass && nonempty && filters(info.lambda) &&
      apply_highpass(gm, info.lambda, threads)) {
    gm_release(gm);
    return {};
  }
  if (info.lowpass && nonempty) lowpass(gm, info.lambda1, threads);

  const double c1 = info.level * 255;
  result_t r;
  if (info.scale == 1) {
    if (!info.bilevel) {
      r.gm = gm;
      return r;
    }
    r.bm = threshold_greymap(gm, c1, threads);
  } else if (info.linear) {
    r = scale_linear(gm, info.scale, info.bilevel, c1, threads);
  } else {
    r = scale_cubic(gm, info.scale, info.bilevel, c1, threads);
  }
  gm_release(gm);
  return r;
}

} // namespace greyfold
