// Purpose: the fitting stages run on one path at a time: prefix sums,
// straight runs and the optimal polygon; vertex placement, orientation and
// smoothing; and the joining of curve segments.  Every formula keeps the
// order and grouping in which it is defined, since the traced coordinates
// end up in the output files.
#include "engine/trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/auxiliary.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Working arrays of the fitting stages: one set per thread, each slot grown
// to the largest path seen and reused for the next, instead of an
// allocation per array and path.  Contents are not cleared between paths;
// every stage writes what it reads.
enum scratch_slot {
  S_SUMS,
  S_LON,
  S_PIVK,
  S_AT,
  S_NODE, // straight runs
  S_PEN,
  S_PREV,
  S_CLIP0,
  S_CLIP1,
  S_SEG0,
  S_SEG1,
  S_PO, // polygon
  S_CTR,
  S_DIR,
  S_Q,
  S_CURVE, // placement
  S_JPT,
  S_JPEN,
  S_JLEN,
  S_JOPT,
  S_JCONVC,
  S_JAREAC,
  S_JDIST,
  S_JS,
  S_JT, // joining
  S_COUNT
};

struct scratch_s {
  void *p[S_COUNT] = {};
  size_t cap[S_COUNT] = {}; // bytes
  scratch_s() = default;
  scratch_s(const scratch_s &) = delete;
  scratch_s &operator=(const scratch_s &) = delete;
  ~scratch_s() { release(); }
  void release() {
    for (int i = 0; i < S_COUNT; i++) {
      std::free(p[i]);
      p[i] = nullptr;
      cap[i] = 0;
    }
  }
};

thread_local scratch_s scratch;

// Slot's array of at least n elements, or null (errno set) when it cannot
// grow.  Each request is subject to the allocation test hook, as an
// allocation of its own would be.
template <class T> T *scratch_array(scratch_slot slot, size_t n) {
  if (lumaric_alloc_fails()) return nullptr;
  size_t bytes = (n ? n : 1) * sizeof(T);
  if (bytes > scratch.cap[slot]) {
    size_t grown = scratch.cap[slot] + scratch.cap[slot] / 2;
    if (grown < bytes) grown = bytes;
    std::free(scratch.p[slot]); // the old contents are not needed
    scratch.cap[slot] = 0;
    scratch.p[slot] = std::malloc(grown);
    if (!scratch.p[slot]) {
      errno = ENOMEM;
      return nullptr;
    }
    scratch.cap[slot] = grown;
  }
  return static_cast<T *>(scratch.p[slot]);
}

// Slots of more than this many bytes are freed once their stage is over, so
// that one long path's working arrays of all stages never live at once, nor
// stay with the thread after that path; smaller ones are kept for reuse.
constexpr size_t SCRATCH_KEPT = size_t(1) << 20;

void scratch_trim(int first, int last) {
  for (int i = first; i <= last; i++) {
    if (scratch.cap[i] <= SCRATCH_KEPT) continue;
    std::free(scratch.p[i]);
    scratch.p[i] = nullptr;
    scratch.cap[i] = 0;
  }
}

} // namespace

void fit_scratch_release(void) { scratch.release(); }

void fit_scratch_trim(void) { scratch_trim(0, S_COUNT - 1); }

namespace {

// Integer cross product of lattice vectors, exact in 64 bits.
int64_t icross(point_t p, point_t q) { return int64_t(p.x) * q.y - int64_t(p.y) * q.x; }

point_t psub(point_t a, point_t b) { return {a.x - b.x, a.y - b.y}; }

// Direction index of a unit step (dx, dy): 0 west, 1 south, 2 north, 3 east.
int dir_index(int dx, int dy) { return (3 + 3 * dx + dy) / 2; }

struct quadform_t {
  double m[3][3];
};

// Sum of Q[l][k] w[l] w[k] with w = (x, y, 1), accumulated l-major.
double form(const quadform_t &q, dpoint_t w) {
  double v[3] = {w.x, w.y, 1};
  double sum = 0.0;
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 3; k++) sum += q.m[l][k] * v[l] * v[k];
  return sum;
}

} // namespace

// One candidate replacement of a run of segments by a single segment.
struct opti_s {
  double pen;
  dpoint_t c[2];
  double t, s;
  double alpha;
};
typedef struct opti_s opti_t;

// Lengths the acceptance test of joining uses again and again, computed
// once per path: edge k of the polygon (vertex k to vertex k + 1) and the
// chord from the end point of segment k to that of segment k + 1.
struct seglen_s {
  double edge, chord;
};

double segment_penalty(const privpath_t *pp, int i, int j);
void fit_line(const privpath_t *pp, int i, int j, dpoint_t *ctr, dpoint_t *dir);
int opti_penalty(const privpath_t *pp, int i, int j, opti_t *res, double opttolerance,
                 const int32_t *convc, const double *areac, const seglen_s *len);
double tangent_parameter(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3, dpoint_t q0,
                         dpoint_t q1);

/* ---------------------------------------------------------------------- */
/* Optimal polygon */

int compute_sums(privpath_t *pp) {
  int n = pp->len;
  point_t *pt = pp->pt;
  pp->sums = scratch_array<sums_t>(S_SUMS, size_t(n) + 1);
  if (!pp->sums) return 1;
  pp->x0 = pt[0].x;
  pp->y0 = pt[0].y;
  sums_t *s = pp->sums;
  s[0] = sums_t{0, 0, 0, 0, 0};
  for (int i = 0; i < n; i++) {
    double x = double(pt[i].x) - pp->x0;
    double y = double(pt[i].y) - pp->y0;
    s[i + 1].x = s[i].x + x;
    s[i + 1].y = s[i].y + y;
    s[i + 1].x2 = s[i].x2 + x * x;
    s[i + 1].xy = s[i].xy + x * y;
    s[i + 1].y2 = s[i].y2 + y * y;
  }
  return 0;
}

namespace {

// Bit of the direction of the step from one point towards another: 1 west,
// 2 south, 4 north, 8 east (the index of a unit step, of its signs).
unsigned step_bit(point_t from, point_t to) {
  return 1u << dir_index(sign(to.x - from.x), sign(to.y - from.y));
}

} // namespace

int find_straight_runs(privpath_t *pp) {
  int n = pp->len;
  point_t *pt = pp->pt;
  int32_t *pivk = scratch_array<int32_t>(S_PIVK, n);
  point_t *at = pivk ? scratch_array<point_t>(S_AT, 2 * (size_t(n) + 1)) : nullptr;
  int32_t *node = at ? scratch_array<int32_t>(S_NODE, size_t(n) + 1) : nullptr;
  pp->lon = node ? scratch_array<int32_t>(S_LON, n) : nullptr;
  if (!pp->lon) return 1;
  int32_t *lon = pp->lon;

  // The pivot search tests only corners: the points nc[i] names, nc[i]
  // being the next point after i that still shares a coordinate with pt[i]
  // while every point up to it does.  nc[i] is the first corner after i,
  // and nc of a corner is the corner after it, so the corners are numbered
  // backwards from point 0 (corner 0; node[r] is corner r's point): the
  // corner after corner r is corner r - 1, mod count.  pivk[i] holds the
  // number of nc[i] until i's pivot is known.
  int k = 0, count = 1;
  node[0] = 0;
  for (int i = n - 1; i >= 0; i--) {
    if (pt[i].x != pt[k].x && pt[i].y != pt[k].y) {
      k = i + 1;
      node[count++] = k;
    }
    pivk[i] = count - 1;
  }
  // The corners' points; at[r - count] repeats at[r], so that a walk runs
  // down the array without wrapping.
  at += count;
  for (int r = 0; r < count; r++) at[r] = at[r - count] = pt[node[r]];

  // A pivot search ends once the steps have gone in all four directions.
  // Where that happens is known before the walk: last[d] is the latest
  // corner (of those up to nc[i]; minus count for those of the round
  // before) whose step to the next corner goes in direction d, so the step
  // from corner r0 reaches direction d after r0 - last[d] steps.
  auto corner_bit = [&](int r) { return step_bit(at[r], at[r == 0 ? count - 1 : r - 1]); };
  const int64_t NONE = -(int64_t(1) << 40); // beyond every count of steps
  int64_t last[4] = {NONE, NONE, NONE, NONE};
  for (int r = 0; r < count; r++) last[__builtin_ctz(corner_bit(r))] = r - count;
  int entered = -1;
  int last_r0 = -1; // the corner and directions all4 was found for
  unsigned last_seen = 0;
  int64_t all4 = 0;

  // Pivot of i: the furthest point reachable from i by a straight subpath.
  // Step 0 goes from i to nc[i] (corner r0), step t > 0 from corner
  // r0 - t + 1 to corner r0 - t; every step's end point is tested against
  // the constraints, and after count steps the walk has come round to i.
  for (int i = n - 1; i >= 0; i--) {
    const int r0 = pivk[i];
    while (entered < r0) {
      entered++;
      last[__builtin_ctz(corner_bit(entered))] = entered;
    }
    int i1 = i + 1 == n ? 0 : i + 1;
    const unsigned seen = step_bit(pt[i], pt[i1]) | step_bit(pt[i], at[r0]);
    // The step at which the fourth direction is seen: the same for the
    // next point when it starts at the same corner with the same
    // directions (last changes only when r0 does).
    if (r0 != last_r0 || seen != last_seen) {
      all4 = 0;
      for (int d = 0; d < 4; d++) {
        int64_t t = seen & (1u << d) ? 0 : r0 - last[d] + 1;
        all4 = t > all4 ? t : all4;
      }
      last_r0 = r0;
      last_seen = seen;
    }
    const int64_t steps = all4 < count ? all4 : count;

    // The constraints and the offsets in 64 bits, as their cross products
    // are formed.
    const int64_t ix = pt[i].x, iy = pt[i].y;
    int64_t c0x = 0, c0y = 0, c1x = 0, c1y = 0;
    const point_t *p = at + r0, *end = p - steps;
    for (; p != end; p--) {
      const int64_t x = p->x - ix, y = p->y - iy; // cur
      const int64_t e0 = c0x * y - c0y * x, e1 = c1x * y - c1y * x;
      if (e0 < 0 || e1 > 0) break;
      if (x > 1 || x < -1 || y > 1 || y < -1) {
        // off = cur + (dx, dy) with unit dx, dy: cross(c, off) is
        // cross(c, cur) + c.x dy - c.y dx, exactly.
        int64_t dx = y > 0 || (y == 0 && x < 0) ? 1 : -1;
        int64_t dy = x < 0 || (x == 0 && y < 0) ? 1 : -1;
        if (e0 + (dy > 0 ? c0x : -c0x) - (dx > 0 ? c0y : -c0y) >= 0) {
          c0x = x + dx;
          c0y = y + dy;
        }
        dx = y < 0 || (y == 0 && x < 0) ? 1 : -1;
        dy = x > 0 || (x == 0 && y < 0) ? 1 : -1;
        if (e1 + (dy > 0 ? c1x : -c1x) - (dx > 0 ? c1y : -c1y) <= 0) {
          c1x = x + dx;
          c1y = y + dy;
        }
      }
    }
    // The walk stopped before step t, which goes from k1 (i for step 0) to
    // corner r: its end point broke a constraint, or its step would have
    // been the fourth direction, or it would have come round.
    const int64_t t = at + r0 - p;
    int r = int(p - at);
    if (r < 0) r += count;
    const int k1 = t == 0 ? i : node[r + 1 == count ? 0 : r + 1];
    if (p == end && all4 < count) {
      pivk[i] = k1;
      continue;
    }
    // The last point from k1 towards corner r that satisfies both
    // constraints.
    point_t c0 = {int32_t(c0x), int32_t(c0y)}, c1 = {int32_t(c1x), int32_t(c1y)};
    point_t dk = {sign(at[r].x - pt[k1].x), sign(at[r].y - pt[k1].y)};
    point_t cur = psub(pt[k1], pt[i]);
    int64_t a = icross(c0, cur), b = icross(c0, dk);
    int64_t c = icross(c1, cur), d = icross(c1, dk);
    int64_t j = 10000000;
    if (b < 0) j = floordiv(a, -b);
    if (d > 0) {
      int64_t jd = floordiv(-c, d);
      if (jd < j) j = jd;
    }
    const int64_t v = k1 + j; // taken mod n, mostly in range already
    pivk[i] = int32_t(v >= 0 && v < n ? v : (v % n + n) % n);
  }

  pivots_to_runs(pivk, lon, n);
  return 0;
}

// From pivots to lon: a run may not reach beyond a later run's end.
void pivots_to_runs(const int32_t *pivk, int32_t *lon, int n) {
  int j = pivk[n - 1];
  lon[n - 1] = j;
  for (int i = n - 2; i >= 0; i--) {
    if (cyclic(i + 1, pivk[i], j)) j = pivk[i];
    lon[i] = j;
  }
  for (int i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, lon[i]); i--) lon[i] = j;
}

namespace {
// Two lanes of doubles: each operation is the scalar one, lane by lane.
typedef double v2d __attribute__((vector_size(16)));

double root(double v) { return std::sqrt(v); }
v2d root(v2d v) {
#if defined(__SSE2__)
  return (v2d)_mm_sqrt_pd((__m128d)v);
#else
  return v2d{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// The penalty of the edge from point i to point j from the totals over
// its points (x, y, x2, xy, y2 and the count k) and the coordinates of its
// end points (ix, iy; jx, jy) and of point 0 (ox, oy); T is double or
// two lanes of candidates i.
template <class T>
T edge_penalty(T x, T y, T x2, T xy, T y2, T k, T ix, T iy, double jx, double jy, double ox,
               double oy) {
  T px = (ix + jx) / 2.0 - ox;
  T py = (iy + jy) / 2.0 - oy;
  T ey = jx - ix;
  T ex = -(jy - iy);
  T a = (x2 - 2 * x * px) / k + px * px;
  T b = (xy - x * py - y * px) / k + px * py;
  T c = (y2 - 2 * y * py) / k + py * py;
  return root(ex * ex * a + 2 * ex * ey * b + ey * ey * c);
}
} // namespace

// Length of the edge pt[i]..pt[j] times the root-mean-square distance of the
// points between them from the edge's line; j may pass n - 1 (wrapping).
double segment_penalty(const privpath_t *pp, int i, int j) {
  int n = pp->len;
  const point_t *pt = pp->pt;
  const sums_t *sums = pp->sums;
  int r = 0;
  if (j >= n) {
    j -= n;
    r = 1;
  }
  double x, y, x2, xy, y2, k;
  if (r == 0) {
    x = sums[j + 1].x - sums[i].x;
    y = sums[j + 1].y - sums[i].y;
    x2 = sums[j + 1].x2 - sums[i].x2;
    xy = sums[j + 1].xy - sums[i].xy;
    y2 = sums[j + 1].y2 - sums[i].y2;
    k = j + 1 - i;
  } else {
    x = sums[j + 1].x - sums[i].x + sums[n].x;
    y = sums[j + 1].y - sums[i].y + sums[n].y;
    x2 = sums[j + 1].x2 - sums[i].x2 + sums[n].x2;
    xy = sums[j + 1].xy - sums[i].xy + sums[n].xy;
    y2 = sums[j + 1].y2 - sums[i].y2 + sums[n].y2;
    k = j + 1 - i + n;
  }
  return edge_penalty(x, y, x2, xy, y2, k, double(pt[i].x), double(pt[i].y), pt[j].x, pt[j].y,
                      pt[0].x, pt[0].y);
}

int optimal_polygon(privpath_t *pp) {
  scratch_trim(S_PIVK, S_NODE); // the straight runs are in lon
  int n = pp->len;
  double *pen;
  int32_t *prev = nullptr, *clip0 = nullptr, *clip1 = nullptr, *seg0 = nullptr, *seg1 = nullptr;
  if (!(pen = scratch_array<double>(S_PEN, size_t(n) + 1)) ||
      !(prev = scratch_array<int32_t>(S_PREV, size_t(n) + 1)) ||
      !(clip0 = scratch_array<int32_t>(S_CLIP0, n)) ||
      !(clip1 = scratch_array<int32_t>(S_CLIP1, size_t(n) + 1)) ||
      !(seg0 = scratch_array<int32_t>(S_SEG0, size_t(n) + 1)) ||
      !(seg1 = scratch_array<int32_t>(S_SEG1, size_t(n) + 1)))
    return 1;

  // An edge from i may end at any j with i < j <= clip0[i]; point 0 is
  // always a vertex, so the search does not wrap.
  for (int i = 0; i < n; i++) {
    int c = pp->lon[i == 0 ? n - 1 : i - 1] - 1; // (lon[i - 1] - 1) mod n
    if (c < 0) c = n - 1;
    if (c == i) c = i + 1 == n ? 0 : i + 1;
    clip0[i] = c < i ? n : c;
  }
  // clip1[j]: the smallest i from which j is reachable.
  clip1[0] = 0;
  int j = 1;
  for (int i = 0; i < n; i++) {
    while (j <= clip0[i]) {
      clip1[j] = i;
      j++;
    }
  }
  // The fewest edges, by going as far as possible from 0 each time.
  int i = 0;
  for (j = 0; i < n; j++) {
    seg0[j] = i;
    i = clip0[i];
  }
  seg0[j] = n;
  int m = j;
  // seg0[j]..seg1[j]: where the j-th vertex of an m-edge polygon may lie.
  i = n;
  for (j = m; j > 0; j--) {
    seg1[j] = i;
    i = clip1[i];
  }
  seg1[0] = 0;

  // Smallest total penalty; among equal totals the largest predecessor k
  // wins (k runs downwards and only a strictly smaller total replaces).
  // The candidates are evaluated two at a time (k and k - 1), each exactly
  // as segment_penalty(pp, k, i) evaluates it (a lone last one twice), and
  // chosen without branches: which one wins is not predictable.
  const sums_t *sums = pp->sums;
  const point_t *pt = pp->pt;
  pen[0] = 0;
  for (j = 1; j <= m; j++) {
    for (i = seg1[j]; i <= seg0[j]; i++) {
      const bool wrap = i >= n; // only i = n: the edge ends at point 0
      const int e = wrap ? i - n : i;
      const sums_t &s = sums[e + 1], &w = sums[n];
      const int kend = wrap ? e + 1 + n : e + 1;
      double best = -1;
      int bestk = prev[i];
      for (int k = seg0[j - 1], lo = clip1[i]; k >= lo; k -= 2) {
        const int k2 = k - 1 >= lo ? k - 1 : k;
        const sums_t &a = sums[k], &b = sums[k2];
        v2d x = v2d{s.x, s.x} - v2d{a.x, b.x};
        v2d y = v2d{s.y, s.y} - v2d{a.y, b.y};
        v2d x2 = v2d{s.x2, s.x2} - v2d{a.x2, b.x2};
        v2d xy = v2d{s.xy, s.xy} - v2d{a.xy, b.xy};
        v2d y2 = v2d{s.y2, s.y2} - v2d{a.y2, b.y2};
        if (wrap) {
          x += w.x;
          y += w.y;
          x2 += w.x2;
          xy += w.xy;
          y2 += w.y2;
        }
        v2d cnt = {double(kend - k), double(kend - k2)};
        v2d p = edge_penalty(x, y, x2, xy, y2, cnt, v2d{double(pt[k].x), double(pt[k2].x)},
                             v2d{double(pt[k].y), double(pt[k2].y)}, pt[e].x, pt[e].y, pt[0].x,
                             pt[0].y);
        double t = p[0] + pen[k];
        bool take = best < 0 || t < best;
        bestk = take ? k : bestk;
        best = take ? t : best;
        t = p[1] + pen[k2];
        take = best < 0 || t < best;
        bestk = take ? k2 : bestk;
        best = take ? t : best;
      }
      prev[i] = bestk;
      pen[i] = best;
    }
  }

  pp->m = m;
  if (!(pp->po = scratch_array<int32_t>(S_PO, m))) return 1;
  for (i = n, j = m - 1; i > 0 && j >= 0; j--) {
    i = prev[i];
    pp->po[j] = i;
  }
  return 0;
}

/* ---------------------------------------------------------------------- */
/* Vertex adjustment and smoothing */

// Least-squares line through the path points i..j (i <= j; indices may lie
// outside 0..n-1 and count whole turns of the path).
void fit_line(const privpath_t *pp, int i, int j, dpoint_t *ctr, dpoint_t *dir) {
  int n = pp->len;
  const sums_t *sums = pp->sums;
  int r = 0;
  while (j >= n) {
    j -= n;
    r += 1;
  }
  while (i >= n) {
    i -= n;
    r -= 1;
  }
  while (j < 0) {
    j += n;
    r -= 1;
  }
  while (i < 0) {
    i += n;
    r += 1;
  }
  double x = sums[j + 1].x - sums[i].x + r * sums[n].x;
  double y = sums[j + 1].y - sums[i].y + r * sums[n].y;
  double x2 = sums[j + 1].x2 - sums[i].x2 + r * sums[n].x2;
  double xy = sums[j + 1].xy - sums[i].xy + r * sums[n].xy;
  double y2 = sums[j + 1].y2 - sums[i].y2 + r * sums[n].y2;
  double k = double(j + 1 - i) + double(r) * n;

  ctr->x = x / k;
  ctr->y = y / k;

  double a = (x2 - x * x / k) / k;
  double b = (xy - x * y / k) / k;
  double c = (y2 - y * y / k) / k;

  double lambda2 = (a + c + std::sqrt((a - c) * (a - c) + 4 * b * b)) / 2;
  a -= lambda2;
  c -= lambda2;

  double l;
  dir->x = dir->y = 0;
  if (std::fabs(a) >= std::fabs(c)) {
    l = std::sqrt(a * a + b * b);
    if (l != 0) {
      dir->x = -b / l;
      dir->y = a / l;
    }
  } else {
    l = std::sqrt(c * c + b * b);
    if (l != 0) {
      dir->x = -c / l;
      dir->y = b / l;
    }
  }
}

int place_vertices(privpath_t *pp, bool lent) {
  scratch_trim(S_PEN, S_SEG1); // the polygon is in po
  int n = pp->len, m = pp->m;
  const int32_t *po = pp->po;
  dpoint_t *ctr, *dir = nullptr;
  quadform_t *q = nullptr;
  if (!(ctr = scratch_array<dpoint_t>(S_CTR, m)) || !(dir = scratch_array<dpoint_t>(S_DIR, m)) ||
      !(q = scratch_array<quadform_t>(S_Q, m)))
    return 1;

  // The line of each edge, fitted to the path points of the edge.
  for (int i = 0; i < m; i++) {
    int j = po[mod(i + 1, m)];
    j = mod(j - po[i], n) + po[i];
    fit_line(pp, po[i], j, &ctr[i], &dir[i]);
  }

  // Squared distance from each edge's line as a quadratic form.
  for (int i = 0; i < m; i++) {
    double d = dir[i].x * dir[i].x + dir[i].y * dir[i].y;
    if (d == 0.0) { // no direction: no line, the form is zero
      q[i] = quadform_t{};
      continue;
    }
    double v[3] = {dir[i].y, -dir[i].x, dir[i].x * ctr[i].y - dir[i].y * ctr[i].x};
    for (int l = 0; l < 3; l++)
      for (int k = 0; k < 3; k++) q[i].m[l][k] = v[l] * v[k] / d;
  }

  // The prefix sums are done with: a long path's are freed before its curve
  // is made.
  scratch_trim(S_SUMS, S_SUMS);
  if (!scratch.p[S_SUMS]) pp->sums = nullptr;
  if (lent) {
    size_t bytes = privcurve_block_size(m);
    void *block = scratch_array<char>(S_CURVE, bytes);
    if (!block) return 1;
    std::memset(block, 0, bytes);
    privcurve_init_in(&pp->curve, m, block);
  } else if (privcurve_init(&pp->curve, m)) {
    return 1;
  }

  // Each vertex: the point of its unit square closest to both edge lines.
  for (int i = 0; i < m; i++) {
    dpoint_t s = {double(pp->pt[po[i]].x) - pp->x0, double(pp->pt[po[i]].y) - pp->y0};
    quadform_t Q;
    const quadform_t &qa = q[mod(i - 1, m)], &qb = q[i];
    for (int l = 0; l < 3; l++)
      for (int k = 0; k < 3; k++) Q.m[l][k] = qa.m[l][k] + qb.m[l][k];

    dpoint_t w;
    for (;;) {
      double det = Q.m[0][0] * Q.m[1][1] - Q.m[0][1] * Q.m[1][0];
      if (det != 0.0) {
        w.x = (-Q.m[0][2] * Q.m[1][1] + Q.m[1][2] * Q.m[0][1]) / det;
        w.y = (Q.m[0][2] * Q.m[1][0] - Q.m[1][2] * Q.m[0][0]) / det;
        break;
      }
      // Parallel lines: add a line through s, across them.
      double v[3];
      if (Q.m[0][0] > Q.m[1][1]) {
        v[0] = -Q.m[0][1];
        v[1] = Q.m[0][0];
      } else if (Q.m[1][1] != 0.0) {
        v[0] = -Q.m[1][1];
        v[1] = Q.m[1][0];
      } else {
        v[0] = 1;
        v[1] = 0;
      }
      double d = v[0] * v[0] + v[1] * v[1];
      v[2] = -v[1] * s.y - v[0] * s.x;
      for (int l = 0; l < 3; l++)
        for (int k = 0; k < 3; k++) Q.m[l][k] += v[l] * v[k] / d;
    }

    if (std::fabs(w.x - s.x) <= 0.5 && std::fabs(w.y - s.y) <= 0.5) {
      pp->curve.vertex[i] = {w.x + pp->x0, w.y + pp->y0};
      continue;
    }

    // The minimum lies outside the square: search its border.  Comparisons
    // are strict, so the earlier candidate wins a tie and s is kept when
    // nothing is better.
    dpoint_t best_w = s;
    double best = form(Q, s);
    if (Q.m[0][0] != 0.0) {
      for (int z = 0; z < 2; z++) {
        w.y = s.y - 0.5 + z;
        w.x = -(Q.m[0][1] * w.y + Q.m[0][2]) / Q.m[0][0];
        double cand;
        if (std::fabs(w.x - s.x) <= 0.5 && (cand = form(Q, w)) < best) {
          best = cand;
          best_w = w;
        }
      }
    }
    if (Q.m[1][1] != 0.0) {
      for (int z = 0; z < 2; z++) {
        w.x = s.x - 0.5 + z;
        w.y = -(Q.m[1][0] * w.x + Q.m[1][2]) / Q.m[1][1];
        double cand;
        if (std::fabs(w.y - s.y) <= 0.5 && (cand = form(Q, w)) < best) {
          best = cand;
          best_w = w;
        }
      }
    }
    for (int l = 0; l < 2; l++) {
      for (int k = 0; k < 2; k++) {
        w = {s.x - 0.5 + l, s.y - 0.5 + k};
        double cand = form(Q, w);
        if (cand < best) {
          best = cand;
          best_w = w;
        }
      }
    }
    pp->curve.vertex[i] = {best_w.x + pp->x0, best_w.y + pp->y0};
  }
  return 0;
}

void reverse_vertices(privcurve_t *curve) {
  int m = curve->n;
  for (int i = 0, j = m - 1; i < j; i++, j--) {
    dpoint_t tmp = curve->vertex[i];
    curve->vertex[i] = curve->vertex[j];
    curve->vertex[j] = tmp;
  }
}

void smooth_curve(privcurve_t *curve, double alphamax) {
  int m = curve->n;
  const dpoint_t *vertex = curve->vertex;
  for (int i = 0; i < m; i++) {
    int j = mod(i + 1, m), k = mod(i + 2, m);
    dpoint_t p4 = between(0.5, vertex[k], vertex[j]);

    double alpha;
    double denom = std::fabs(vertex[k].x - vertex[i].x) + std::fabs(vertex[k].y - vertex[i].y);
    if (denom != 0.0) {
      double dd = std::fabs(area(vertex[i], vertex[j], vertex[k]) / denom);
      alpha = dd > 1 ? (1 - 1 / dd) / 0.75 : 0;
    } else {
      alpha = 4.0 / 3.0;
    }
    curve->alpha0[j] = alpha;

    if (!(alpha < alphamax)) {
      curve->tag[j] = TAG_CORNER;
      curve->c[j][1] = vertex[j];
      curve->c[j][2] = p4;
    } else {
      if (alpha < 0.55)
        alpha = 0.55;
      else if (alpha > 1)
        alpha = 1;
      double f = 0.5 + 0.5 * alpha;
      curve->tag[j] = TAG_CURVE;
      curve->c[j][0] = between(f, vertex[i], vertex[j]);
      curve->c[j][1] = between(f, vertex[k], vertex[j]);
      curve->c[j][2] = p4;
    }
    curve->alpha[j] = alpha;
    curve->beta[j] = 0.5;
  }
  curve->alphacurve = 1;
}

/* ---------------------------------------------------------------------- */
/* Curve optimisation */

// Parameter u in [0, 1] where the segment p0 p1 p2 p3 runs parallel to
// q0 -> q1, or -1 when there is none.
double tangent_parameter(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3, dpoint_t q0,
                         dpoint_t q1) {
  double F0 = cross(p0, p1, q0, q1);
  double F1 = cross(p1, p2, q0, q1);
  double F2 = cross(p2, p3, q0, q1);
  double a = F0 - 2 * F1 + F2;
  double b = -2 * F0 + 2 * F1;
  double c = F0;
  double disc = b * b - 4 * a * c;
  if (a == 0 || disc < 0) return -1.0;
  const double w = std::sqrt(disc);
  double r1 = (-b + w) / (2 * a);
  if (r1 >= 0 && r1 <= 1) return r1;
  double r2 = (-b - w) / (2 * a); // needed only now
  if (r2 >= 0 && r2 <= 1) return r2;
  return -1.0;
}

// Whether the segments from node i to node j can be replaced by one Bezier
// segment within opttolerance: 0 with res filled, or 1.
int opti_penalty(const privpath_t *pp, int i, int j, opti_t *res, double opttolerance,
                 const int32_t *convc, const double *areac, const seglen_s *len) {
  const privcurve_t &cv = pp->curve;
  int m = cv.n;
  const dpoint_t *vertex = cv.vertex;
  const dpoint_t(*c)[3] = cv.c;
  const double *alpha_k = cv.alpha;

  if (i == j) return 1;

  // Convex throughout, no corners, every bend below 179 degrees.
  int i1 = mod(i + 1, m);
  int conv = convc[i1];
  if (conv == 0) return 1;
  double d = len[i].edge; // dist(vertex[i], vertex[i1])
  for (int k = i1, k1; k != j; k = k1) {
    k1 = k + 1 == m ? 0 : k + 1;
    int k2 = k1 + 1 == m ? 0 : k1 + 1;
    if (convc[k1] != conv) return 1;
    if (sign(cross(vertex[i], vertex[i1], vertex[k1], vertex[k2])) != conv) return 1;
    if (dot(vertex[i], vertex[i1], vertex[k1], vertex[k2]) <
        d * len[k1].edge * (-0.999847695156)) // len[k1].edge: dist(vertex[k1], vertex[k2])
      return 1;
  }

  dpoint_t p0 = c[i][2], p1 = vertex[i1], p2 = vertex[j], p3 = c[j][2];

  // Area enclosed by the run, from the cumulative areas.
  double ar = areac[j] - areac[i] - area(vertex[0], c[i][2], c[j][2]) / 2;
  if (i >= j) ar += areac[m];

  // Where the tangent lines p0p1 and p3p2 meet.
  double A1 = area(p0, p1, p2);
  double A2 = area(p0, p1, p3);
  double A3 = area(p0, p2, p3);
  double A4 = A1 + A3 - A2;
  if (A2 == A1) return 1;
  double t = A3 / (A3 - A4);
  double s = A2 / (A2 - A1);
  double A = A2 * t / 2.0;
  if (A == 0.0) return 1;

  double R = ar / A;
  double alpha = 2 - std::sqrt(4 - R / 0.3);

  res->c[0] = between(t * alpha, p0, p1);
  res->c[1] = between(s * alpha, p3, p2);
  res->alpha = alpha;
  res->t = t;
  res->s = s;
  res->pen = 0;
  p1 = res->c[0];
  p2 = res->c[1];

  // The segment must stay within tolerance of every edge it replaces.
  for (int k = i1, k1; k != j; k = k1) {
    k1 = k + 1 == m ? 0 : k + 1;
    double u = tangent_parameter(p0, p1, p2, p3, vertex[k], vertex[k1]);
    if (u < -0.5) return 1;
    dpoint_t q = bezier(u, p0, p1, p2, p3);
    double e = len[k].edge; // dist(vertex[k], vertex[k1])
    if (e == 0.0) return 1;
    double d1 = area(vertex[k], vertex[k1], q) / e;
    if (std::fabs(d1) > opttolerance) return 1;
    if (dot(vertex[k], vertex[k1], vertex[k], q) < 0 ||
        dot(vertex[k1], vertex[k], vertex[k1], q) < 0)
      return 1;
    res->pen += d1 * d1;
  }

  // And must not cut inside the corners of the curve it replaces.
  for (int k = i, k1; k != j; k = k1) {
    k1 = k + 1 == m ? 0 : k + 1;
    double u = tangent_parameter(p0, p1, p2, p3, c[k][2], c[k1][2]);
    if (u < -0.5) return 1;
    dpoint_t q = bezier(u, p0, p1, p2, p3);
    double e = len[k].chord; // dist(c[k][2], c[k1][2])
    if (e == 0.0) return 1;
    double d1 = area(c[k][2], c[k1][2], q) / e;
    double d2 = area(c[k][2], c[k1][2], vertex[k1]) / e * 0.75 * alpha_k[k1];
    if (d2 < 0) {
      d1 = -d1;
      d2 = -d2;
    }
    if (d1 < d2 - opttolerance) return 1;
    if (d1 < d2) res->pen += (d1 - d2) * (d1 - d2);
  }
  return 0;
}

int join_segments(privpath_t *pp, double opttolerance) {
  scratch_trim(S_SUMS, S_LON); // the vertices are placed
  scratch_trim(S_CTR, S_Q);
  const privcurve_t &cv = pp->curve;
  int m = cv.n;
  int32_t *pt, *len = nullptr, *convc = nullptr;
  double *pen = nullptr, *areac = nullptr;
  opti_t *opt = nullptr;
  seglen_s *seglen = nullptr;
  if (!(pt = scratch_array<int32_t>(S_JPT, size_t(m) + 1)) ||
      !(pen = scratch_array<double>(S_JPEN, size_t(m) + 1)) ||
      !(len = scratch_array<int32_t>(S_JLEN, size_t(m) + 1)) ||
      !(opt = scratch_array<opti_t>(S_JOPT, size_t(m) + 1)) ||
      !(convc = scratch_array<int32_t>(S_JCONVC, m)) ||
      !(areac = scratch_array<double>(S_JAREAC, size_t(m) + 1)) ||
      !(seglen = scratch_array<seglen_s>(S_JDIST, m)))
    return 1;

  for (int i = 0; i < m; i++) {
    int i1 = i + 1 == m ? 0 : i + 1;
    seglen[i] = {dist(cv.vertex[i], cv.vertex[i1]), dist(cv.c[i][2], cv.c[i1][2])};
  }

  // Convexity of each vertex; corners count as 0.
  for (int i = 0; i < m; i++) {
    convc[i] = cv.tag[i] == TAG_CURVE
                   ? sign(area(cv.vertex[mod(i - 1, m)], cv.vertex[i], cv.vertex[mod(i + 1, m)]))
                   : 0;
  }

  // Cumulative areas, so that the area of any run costs two subtractions.
  double ar = 0.0;
  areac[0] = 0.0;
  dpoint_t p0 = cv.vertex[0];
  for (int i = 0; i < m; i++) {
    int i1 = mod(i + 1, m);
    if (cv.tag[i1] == TAG_CURVE) {
      double alpha = cv.alpha[i1];
      ar += 0.3 * alpha * (4 - alpha) * area(cv.c[i][2], cv.vertex[i1], cv.c[i1][2]) / 2 +
            area(p0, cv.c[i][2], cv.c[i1][2]) / 2;
    }
    areac[i + 1] = ar;
  }

  // Fewest segments, then smallest penalty; the first candidate found (the
  // largest i) keeps a tie.  The search for j stops at the first rejection.
  pt[0] = -1;
  pen[0] = 0;
  len[0] = 0;
  opti_t o;
  for (int j = 1; j <= m; j++) {
    pt[j] = j - 1;
    pen[j] = pen[j - 1];
    len[j] = len[j - 1] + 1;
    int jm = j == m ? 0 : j;
    for (int i = j - 2; i >= 0; i--) {
      if (opti_penalty(pp, i, jm, &o, opttolerance, convc, areac, seglen)) break;
      if (len[j] > len[i] + 1 || (len[j] == len[i] + 1 && pen[j] > pen[i] + o.pen)) {
        pt[j] = i;
        pen[j] = pen[i] + o.pen;
        len[j] = len[i] + 1;
        opt[j] = o;
      }
    }
  }

  int om = len[m];
  if (privcurve_init(&pp->ocurve, om)) return 1;
  double *s, *t = nullptr;
  if (!(s = scratch_array<double>(S_JS, om)) || !(t = scratch_array<double>(S_JT, om))) return 1;

  privcurve_t &oc = pp->ocurve;
  int j = m;
  for (int i = om - 1; i >= 0; i--) {
    int jm = mod(j, m);
    if (pt[j] == j - 1) {
      oc.tag[i] = cv.tag[jm];
      oc.c[i][0] = cv.c[jm][0];
      oc.c[i][1] = cv.c[jm][1];
      oc.c[i][2] = cv.c[jm][2];
      oc.vertex[i] = cv.vertex[jm];
      oc.alpha[i] = cv.alpha[jm];
      oc.alpha0[i] = cv.alpha0[jm];
      oc.beta[i] = cv.beta[jm];
      s[i] = t[i] = 1.0;
    } else {
      oc.tag[i] = TAG_CURVE;
      oc.c[i][0] = opt[j].c[0];
      oc.c[i][1] = opt[j].c[1];
      oc.c[i][2] = cv.c[jm][2];
      oc.vertex[i] = between(opt[j].s, cv.c[jm][2], cv.vertex[jm]);
      oc.alpha[i] = opt[j].alpha;
      oc.alpha0[i] = opt[j].alpha;
      s[i] = opt[j].s;
      t[i] = opt[j].t;
    }
    j = pt[j];
  }
  for (int i = 0; i < om; i++) oc.beta[i] = s[i] / (s[i] + t[mod(i + 1, om)]);
  oc.alphacurve = 1;
  return 0;
}

namespace {

// The bytes of an array that a thread keeps once its stage is over.
size_t kept(size_t bytes) { return bytes <= SCRATCH_KEPT ? bytes : 0; }

} // namespace

size_t fit_scratch_for_points(int32_t points) {
  const size_t n = (size_t)points;
  // pivk, the corners' points (twice) and their numbers
  return 76 * n + kept(4 * n) + kept(sizeof(point_t) * 2 * (n + 1)) + kept(4 * (n + 1));
}

size_t fit_scratch_for_vertices(int32_t points, int32_t vertices) {
  const size_t n = (size_t)points, m = (size_t)vertices;
  // placing the vertices, before and after the prefix sums are given
  // back; joining
  const size_t most = std::max({44 * n + 112 * m, 4 * n + 204 * m, 212 * m});
  size_t k = 0;
  for (size_t bytes :
       {4 * m, 16 * m, 16 * m, sizeof(quadform_t) * m, privcurve_block_size(vertices), 4 * m, 8 * m,
        4 * m, sizeof(opti_t) * m, 4 * m, 8 * m, sizeof(seglen_s) * m, 8 * m, 8 * m})
    k += kept(bytes);
  return (most > 76 * n ? most - 76 * n : 0) + k;
}
