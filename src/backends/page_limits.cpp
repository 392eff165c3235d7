// Purpose: the checks of what an output format can hold.
#include "backends/page_limits.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/parallel.h"

// Tests whether page sizes, paper and curve coordinates stay within given ranges, and records a
// refusal. The tests just return a result; the reason and errno are set by page_refuse alone.
// Coordinates go from page_curves_fit through curves_fit, one path list at a time, to reals_fit.
int page_refuse(writer_t *w, const char *reason) {
  w->refusal = reason;
  errno = ERANGE;
  return 1;
}

bool reals_fit(std::initializer_list<double> values, double limit) {
  for (double v : values)
    if (!(std::fabs(v) <= limit)) return false; // also for NaN
  return true;
}

double as_printed(double v) {
  char buf[400]; // "%f" of any double within the real limit
  // NaN and values beyond the limit come back unchanged, which also keeps the text inside buf.
  // Otherwise 4e-7 prints as 0.000000 and returns 0.
  if (!reals_fit({v})) return v;
  std::snprintf(buf, sizeof buf, "%f", v);
  return std::strtod(buf, nullptr);
}

bool page_size_fits(double width, double height) {
  return width >= PAGE_MIN && height >= PAGE_MIN && reals_fit({width, height});
}

bool paper_fits(const writer_settings_t &set) {
  return set.paperwidth >= 1 && set.paperwidth <= PAPER_LIMIT && set.paperheight >= 1 &&
         set.paperheight <= PAPER_LIMIT;
}

bool curves_fit(const lumaric_path_t *plist, const trans_t *t, double scale, double limit,
                int threads) {
  auto fits = [&](lumaric_dpoint_t p) {
    if (t) p = trans(p, t);
    // Rounding comes before the comparison: with INT_LIMIT, 2147483647.4 passes and 2147483647.5,
    // rounded to 2147483648, fails.
    return reals_fit({std::floor(p.x * scale + 0.5), std::floor(p.y * scale + 0.5)}, limit);
  };
  auto path_fits = [&](const lumaric_path_t *p) {
    const lumaric_curve_t &c = p->curve;
    for (int i = 0; i < c.n; i++) {
      if (!fits(c.c[i][1]) || !fits(c.c[i][2])) return false;
      // Point 0 counts only for a Bezier segment, where it is a control point.
      if (c.tag[i] == TAG_CURVE && !fits(c.c[i][0])) return false;
    }
    return true;
  };
  // A long list is checked in ranges of paths on the workers (a 10000 x
  // 10000 map of 11,000 regions takes 5 ms on one thread).
  constexpr size_t RANGE = 1024;
  std::vector<const lumaric_path_t *> paths;
  if (thread_count(threads) > 1) {
    try {
      for (const lumaric_path_t *p = plist; p; p = p->next) paths.push_back(p);
    } catch (const std::bad_alloc &) {
      // A partial list must go, or the paths missing from it would pass unchecked.
      paths.clear();
    }
  }
  // Also taken with one thread or after a failed allocation, since paths is then empty.
  if (paths.size() < 2 * RANGE) {
    for (const lumaric_path_t *p = plist; p; p = p->next)
      if (!path_fits(p)) return false;
    return true;
  }
  std::atomic<bool> ok{true};
  // Rounds up: 2500 paths make 3 ranges, the last holding 452.
  run_items((int)((paths.size() + RANGE - 1) / RANGE), thread_count(threads), [&](int r, int) {
    for (size_t i = (size_t)r * RANGE; i < paths.size() && i < (size_t)(r + 1) * RANGE; i++)
      if (!ok.load(std::memory_order_relaxed) || !path_fits(paths[i])) {
        // Relaxed order suffices because the flag guards no other data; a late view of it costs
        // just extra checks.
        ok.store(false, std::memory_order_relaxed);
        return;
      }
  });
  return ok.load();
}

bool page_curves_fit(const imginfo_t *imginfo, const lumaric_path_t *plist, const trans_t *t,
                     double scale, double limit, int threads) {
  const lumaric_layers_t *layers = imginfo->layers;
  if (imginfo->strokes && !curves_fit(imginfo->strokes, t, scale, limit, threads)) return false;
  // With layers present, plist is not checked.
  if (!layers) return curves_fit(plist, t, scale, limit, threads);
  for (int k = 0; k < layers->n; k++)
    if (!curves_fit(layers->layer[k].plist, t, scale, limit, threads)) return false;
  return true;
}
