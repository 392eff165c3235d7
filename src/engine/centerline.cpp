// Purpose: centreline tracing.
//
// The method, in stages:
// 1. The bitmap is copied to a byte grid with a white border, its black
//    regions are labelled (8-connected) and their squared Euclidean
//    distances to the nearest white pixel computed (two separable passes).
// 2. Thinning peels the regions layer by layer, in north, south, east and
//    west sub-passes, removing simple pixels that are not line ends: a
//    one-pixel skeleton of the same topology.
// 3. A region whose mean width (from its area and skeleton length, with
//    round ends) exceeds the largest stroke width stays a filled outline;
//    the others become strokes.
// 4. The skeleton becomes a graph: junction clusters and line ends are
//    nodes, pixel chains are edges.  Spurs (an end edge shorter than the
//    local width at its junction) are pruned, junctions joined by a bridge
//    shorter than the local width are merged (a thick crossing thins to two
//    forks), and at each junction the edges are paired by direction
//    continuity, so that a crossing passes through and a T runs through.
//    A junction left with two edges that turn sharply (its spur gone) is a
//    corner's tip.
// 5. Each stroke's points are moved to the middle between the two edges of
//    the line, measured along the normal in both directions, which also
//    gives its width, and smoothed along the stroke by a local parabola
//    (the pixel rows step the middle by up to a pixel); at a corner, which
//    the middle rounds off, the stroke goes through the meeting point of its
//    two arms' lines instead; free ends are extended to where the line
//    ends, less half the width (a pen's round cap); a stem ends on the line
//    it meets.
// 6. The points are simplified to a polygon whose vertices are placed where
//    the least-squares lines of neighbouring edges meet, and that polygon is
//    smoothed and joined by the outline fitting stages themselves (an open
//    polygon is fitted as the closed polygon that runs there and back, its
//    two ends forced to be corners), so -a and -O mean what they mean for
//    outlines.
// 7. Widths within a tenth (half a pixel) of each other are pooled as one
//    pen's, and the strokes are ordered by nearest neighbour, reversing
//    where that is shorter, to keep the travel between them short.
// Every step is sequential and in scan order except the per-stroke work of
// 5 and 6, which runs on the threads with results placed by index.
#include "engine/centerline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/parallel.h"
#include "engine/auxiliary.h"
#include "engine/bitmap.h"
#include "engine/trace.h"

namespace {

// Ring order of the eight neighbours, y up: E, NE, N, NW, W, SW, S, SE.
const int RDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int RDY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Whether removing the centre pixel with this ring of neighbours keeps the
// topology: one 8-connected black component around it and one 4-connected
// white component touching it.
struct simple_table {
  uint8_t simple[256];
  simple_table() {
    for (int m = 0; m < 256; m++) {
      auto bit = [m](int k) { return (m >> (k & 7)) & 1; };
      int parent[8];
      for (int k = 0; k < 8; k++) parent[k] = k;
      auto find = [&](int k) {
        while (parent[k] != k) k = parent[k];
        return k;
      };
      auto unite = [&](int a, int b) { parent[find(a)] = find(b); };
      for (int k = 0; k < 8; k++) {
        if (bit(k) && bit(k + 1)) unite(k, (k + 1) & 7);
        if (!(k & 1) && bit(k) && bit(k + 2)) unite(k, (k + 2) & 7);
        if (!bit(k) && !bit(k + 1)) unite(k, (k + 1) & 7);
      }
      int black = 0, white = 0;
      for (int k = 0; k < 8; k++) {
        if (find(k) != k) continue;
        if (bit(k)) {
          black++;
        } else {
          bool touches = false;
          for (int j = 0; j < 8; j += 2)
            if (!bit(j) && find(j) == k) touches = true;
          white += touches;
        }
      }
      simple[m] = black == 1 && white == 1;
    }
  }
};

const simple_table &simple_pixels() {
  static const simple_table t;
  return t;
}

// Allocator of the page-sized arrays: a block of 2 MiB or more is asked for
// in huge pages where the system offers them, which saves most of the page
// faults of its first touch (a quarter of the time of a large page).
template <class T> struct page_alloc {
  using value_type = T;
  page_alloc() = default;
  template <class U> page_alloc(const page_alloc<U> &) {}
  T *allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = n * sizeof(T);
    void *p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t HUGE_PAGE = size_t(1) << 21;
    if (bytes >= HUGE_PAGE && bytes <= SIZE_MAX - HUGE_PAGE) {
      size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
      p = std::aligned_alloc(HUGE_PAGE, rounded);
      if (p) madvise(p, rounded, MADV_HUGEPAGE);
    }
#endif
    if (!p) p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) { std::free(p); }
};
template <class T, class U> bool operator==(const page_alloc<T> &, const page_alloc<U> &) {
  return true;
}
template <class T, class U> bool operator!=(const page_alloc<T> &, const page_alloc<U> &) {
  return false;
}
template <class T> using page_vector = std::vector<T, page_alloc<T>>;

// The grid: one byte per pixel with a white border; index = gy * W + gx,
// pixel (x, y) at gx = x + 1, gy = y + 1.
struct grid_s {
  int W = 0, H = 0;
  page_vector<uint8_t> g;     // 1 black (after thinning: skeleton)
  page_vector<uint8_t> black; // the black pixels, unchanged
  page_vector<float> d2;      // squared distance to the nearest white pixel
  int off[8];

  dpoint_t centre(int32_t i) const { return {(i % W) - 0.5, (i / W) - 0.5}; }
  int ring(int32_t i) const {
    int m = 0;
    for (int k = 0; k < 8; k++) m |= g[i + off[k]] << k;
    return m;
  }
  bool is_black(double x, double y) const {
    int gx = (int)std::floor(x) + 1, gy = (int)std::floor(y) + 1;
    if (gx < 0 || gy < 0 || gx >= W || gy >= H) return false;
    return black[(size_t)gy * W + gx];
  }
};

// Exact squared Euclidean distance transform along one line (the lower
// envelope of parabolas) of n samples f, in place.
void edt_1d(double *f, int n, std::vector<int> &v, std::vector<double> &z, std::vector<double> &d) {
  int k = 0;
  v[0] = 0;
  z[0] = -1e300;
  z[1] = 1e300;
  for (int q = 1; q < n; q++) {
    double s;
    for (;;) {
      int p = v[k];
      s = ((f[q] + (double)q * q) - (f[p] + (double)p * p)) / (2.0 * (q - p));
      if (s <= z[k])
        k--;
      else
        break;
    }
    k++;
    v[k] = q;
    z[k] = s;
    z[k + 1] = 1e300;
  }
  k = 0;
  for (int q = 0; q < n; q++) {
    while (z[k + 1] < q) k++;
    double dq = q - v[k];
    d[q] = dq * dq + f[v[k]];
  }
  for (int q = 0; q < n; q++) f[q] = d[q];
}

// The squared distance of every black pixel centre to the nearest white one
// (white pixels get 0), in work proportional to the black pixels: first
// along the columns by counting from the nearest white above and below, then
// along each row's black runs, which their two white ends bound (no sample
// beyond a white one can be nearer than it).
void distance_transform(grid_s &gr) {
  const int W = gr.W, H = gr.H;
  gr.d2.assign((size_t)W * H, 0.0f);
  std::vector<int32_t> up(W, 0), down(W, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      size_t i = (size_t)y * W + x;
      up[x] = gr.black[i] ? up[x] + 1 : 0;
      gr.d2[i] = (float)up[x];
    }
  for (int y = H - 1; y >= 0; y--)
    for (int x = 0; x < W; x++) {
      size_t i = (size_t)y * W + x;
      down[x] = gr.black[i] ? down[x] + 1 : 0;
      double c = std::min((double)gr.d2[i], (double)down[x]);
      gr.d2[i] = (float)(c * c);
    }
  std::vector<double> f(W), d(W), z(W + 1);
  std::vector<int> v(W);
  for (int y = 1; y < H - 1; y++) {
    float *row = &gr.d2[(size_t)y * W];
    const uint8_t *b = &gr.black[(size_t)y * W];
    for (int x = 1; x < W - 1;) {
      if (!b[x]) {
        x++;
        continue;
      }
      int a = x - 1, e = x;
      while (b[e]) e++; // the run is a + 1 .. e - 1, white at a and e
      int n = e - a + 1;
      for (int q = 0; q < n; q++) f[q] = row[a + q];
      edt_1d(f.data(), n, v, z, d);
      for (int q = 0; q < n; q++) row[a + q] = (float)f[q];
      x = e;
    }
  }
}

// Thinning to a one-pixel skeleton that keeps the topology and the line
// ends.  Each sub-pass removes, one after the other, the simple non-end
// pixels of the border facing one side, so that the skeleton stays in the
// middle.
void thin(grid_s &gr) {
  const simple_table &st = simple_pixels();
  page_vector<uint8_t> &g = gr.g;
  const int *off = gr.off;
  std::vector<int32_t> border, cand;
  page_vector<uint8_t> listed(g.size(), 0);
  const int side[4] = {off[2], off[6], off[0], off[4]};
  for (int gy = 1; gy < gr.H - 1; gy++)
    for (int gx = 1; gx < gr.W - 1; gx++) {
      int32_t i = gy * gr.W + gx;
      if (g[i] && (!g[i + 1] || !g[i - 1] || !g[i + gr.W] || !g[i - gr.W])) {
        border.push_back(i);
        listed[i] = 1;
      }
    }
  for (bool any = true; any;) {
    any = false;
    for (int s = 0; s < 4; s++) {
      cand.clear();
      for (int32_t i : border)
        if (g[i] && !g[i + side[s]]) cand.push_back(i);
      for (int32_t i : cand) {
        int m = gr.ring(i);
        if (__builtin_popcount((unsigned)m) < 2 || !st.simple[m]) continue;
        g[i] = 0;
        any = true;
        for (int k = 0; k < 8; k += 2) {
          int32_t j = i + off[k];
          if (g[j] && !listed[j]) {
            listed[j] = 1;
            border.push_back(j);
          }
        }
      }
    }
    size_t n = 0;
    for (int32_t i : border)
      if (g[i]) border[n++] = i;
    border.resize(n);
  }
}

// The skeleton neighbours of a pixel that a chain runs through: the four
// side neighbours, and a diagonal one only when neither side neighbour
// next to it is set.
int chain_neighbours(const grid_s &gr, int32_t i, int32_t *nb) {
  int n = 0;
  for (int k = 0; k < 8; k++) {
    int32_t j = i + gr.off[k];
    if (!gr.g[j]) continue;
    if ((k & 1) && (gr.g[i + gr.off[k - 1]] || gr.g[i + gr.off[(k + 1) & 7]])) continue;
    nb[n++] = j;
  }
  return n;
}

struct node_s {
  dpoint_t c{0, 0}; // centre
  double r = 0;     // largest distance to white among its pixels
  double ext = 0;   // radius of the region the node covers
  int npix = 0;
  int deg = 0;
  int parent = -1; // merged into this node
  bool junction = false;
};

struct edge_s {
  std::vector<int32_t> px; // pixels from end a to end b
  int a = -1, b = -1;      // nodes; -1 for a closed loop
  double len = 0;
  bool alive = true;
};

// One end of an edge: the edge and whether it is its b end.
struct end_s {
  int e;
  int side;
};

struct stroke_plan {
  std::vector<end_s> run;                  // edges in order, each entered at its end 'side'
  bool closed = false;                     // a loop
  dpoint_t start_fix{0, 0}, end_fix{0, 0}; // fixed end points (on a line met)
  int start_kind = 0, end_kind = 0;        // 0 none, 1 free end (extend), 2 fixed point
  double r = 1;                            // local half-width from the distances
};

double path_length(const grid_s &gr, const std::vector<int32_t> &px) {
  double len = 0;
  for (size_t k = 1; k < px.size(); k++) len += dist(gr.centre(px[k - 1]), gr.centre(px[k]));
  return len;
}

int find_node(std::vector<node_s> &nodes, int n) {
  while (nodes[n].parent >= 0) n = nodes[n].parent;
  return n;
}

// Where a ray from p along d (unit) first leaves the black pixels: the
// distance, or -1 when that is beyond limit.
double ray_exit(const grid_s &gr, dpoint_t p, dpoint_t d, double limit) {
  int cx = (int)std::floor(p.x), cy = (int)std::floor(p.y);
  int sx = d.x > 0 ? 1 : -1, sy = d.y > 0 ? 1 : -1;
  double tx = d.x != 0 ? ((d.x > 0 ? cx + 1 - p.x : p.x - cx) / std::fabs(d.x)) : 1e300;
  double ty = d.y != 0 ? ((d.y > 0 ? cy + 1 - p.y : p.y - cy) / std::fabs(d.y)) : 1e300;
  double dtx = d.x != 0 ? 1 / std::fabs(d.x) : 1e300;
  double dty = d.y != 0 ? 1 / std::fabs(d.y) : 1e300;
  for (;;) {
    double t;
    if (tx < ty) {
      t = tx;
      cx += sx;
      tx += dtx;
    } else {
      t = ty;
      cy += sy;
      ty += dty;
    }
    if (t > limit) return -1;
    if (!gr.is_black(cx + 0.5, cy + 0.5)) return t;
  }
}

dpoint_t unit_vec(dpoint_t a, dpoint_t b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l = std::sqrt(dx * dx + dy * dy);
  if (l == 0) return {0, 0};
  return {dx / l, dy / l};
}

// Least-squares line through pts[i..j]: centre and unit direction.
void ls_line(const std::vector<dpoint_t> &pts, int i, int j, dpoint_t *ctr, dpoint_t *dir,
             bool closed) {
  int n = (int)pts.size();
  double X = 0, Y = 0;
  int k = 0;
  for (int q = i;; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    X += p.x;
    Y += p.y;
    k++;
    if (q == j) break;
  }
  X /= k;
  Y /= k;
  double a = 0, b = 0, c = 0;
  for (int q = i;; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    double dx = p.x - X, dy = p.y - Y;
    a += dx * dx;
    b += dx * dy;
    c += dy * dy;
    if (q == j) break;
  }
  *ctr = {X, Y};
  double lambda = (a + c + std::sqrt((a - c) * (a - c) + 4 * b * b)) / 2;
  a -= lambda;
  c -= lambda;
  double l;
  if (std::fabs(a) >= std::fabs(c)) {
    l = std::sqrt(a * a + b * b);
    *dir = l != 0 ? dpoint_t{-b / l, a / l} : dpoint_t{0, 0};
  } else {
    l = std::sqrt(c * c + b * b);
    *dir = l != 0 ? dpoint_t{-c / l, b / l} : dpoint_t{0, 0};
  }
  if (l == 0) *dir = unit_vec(pts[closed ? mod(i, n) : i], pts[closed ? mod(j, n) : j]);
}

// Where the lines (c0, d0) and (c1, d1) meet; false when they are parallel.
bool meet(dpoint_t c0, dpoint_t d0, dpoint_t c1, dpoint_t d1, dpoint_t *q) {
  double det = d0.x * d1.y - d0.y * d1.x;
  if (std::fabs(det) <= 1e-6) return false;
  double wx = c1.x - c0.x, wy = c1.y - c0.y;
  double t = (wx * d1.y - wy * d1.x) / det;
  *q = {c0.x + t * d0.x, c0.y + t * d0.y};
  return true;
}

// Douglas-Peucker on pts[i..j] (indices increasing), marking kept points.
void simplify(const std::vector<dpoint_t> &pts, int i, int j, double tol,
              std::vector<uint8_t> &keep) {
  std::vector<std::pair<int, int>> todo{{i, j}};
  while (!todo.empty()) {
    auto [a, b] = todo.back();
    todo.pop_back();
    if (b - a < 2) continue;
    double best = -1;
    int bi = -1;
    double l = dist(pts[a], pts[b]);
    for (int k = a + 1; k < b; k++) {
      double d = l > 0 ? std::fabs(area(pts[a], pts[b], pts[k])) / l : dist(pts[a], pts[k]);
      if (d > best) {
        best = d;
        bi = k;
      }
    }
    if (best > tol) {
      keep[bi] = 1;
      todo.push_back({a, bi});
      todo.push_back({bi, b});
    }
  }
}

// Moves an edge's least-squares line to the tangent of its points that is
// parallel to it: a parabola r = c0 + c2 u^2 fitted to the points' offsets
// r from the line (u along it, -1 to 1) gives the offset c0 of its apex.
// Edges that touch the curve are what the smoothing stage expects (the
// outline polygons hug the pixel edges so), and chords would pull every
// curve inwards.
void tangent_shift(const std::vector<dpoint_t> &pts, int i, int j, bool closed, dpoint_t *ctr,
                   dpoint_t dir) {
  int n = (int)pts.size();
  double tmin = 1e300, tmax = -1e300;
  for (int q = i; q <= j; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    double t = (p.x - ctr->x) * dir.x + (p.y - ctr->y) * dir.y;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  if (!(tmax - tmin > 2) || j - i < 4) return;
  double mid = (tmin + tmax) / 2, half = (tmax - tmin) / 2;
  // Least squares for (c0, c2) over u^0 and u^2.
  double s0 = 0, s2 = 0, s4 = 0, r0 = 0, r2 = 0;
  for (int q = i; q <= j; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    double dx = p.x - ctr->x, dy = p.y - ctr->y;
    double u = (dx * dir.x + dy * dir.y - mid) / half;
    double r = dy * dir.x - dx * dir.y; // left of the direction
    double u2 = u * u;
    s0 += 1;
    s2 += u2;
    s4 += u2 * u2;
    r0 += r;
    r2 += r * u2;
  }
  double det = s0 * s4 - s2 * s2;
  if (det == 0) return;
  double c0 = (r0 * s4 - r2 * s2) / det;
  ctr->x += -dir.y * c0;
  ctr->y += dir.x * c0;
}

// Simplification tolerance of the stroke polygon, in pixels.
constexpr double POLY_TOL = 0.5;

// The polygon of a stroke's points: simplified, each vertex where the
// least-squares lines of its two edges meet when that is within reach (a
// corner's tip, which the middle points round off, lies up to half the
// width away).
std::vector<dpoint_t> stroke_polygon(const std::vector<dpoint_t> &pts, bool closed, double reach) {
  int n = (int)pts.size();
  std::vector<uint8_t> keep(n, 0);
  keep[0] = 1;
  int far = n - 1;
  if (closed) {
    double best = -1;
    for (int k = 1; k < n; k++)
      if (dist(pts[0], pts[k]) > best) best = dist(pts[0], pts[k]), far = k;
    simplify(pts, 0, far, POLY_TOL, keep);
    std::vector<dpoint_t> loop(pts.begin() + far, pts.end());
    loop.push_back(pts[0]);
    std::vector<uint8_t> k2(loop.size(), 0);
    simplify(loop, 0, (int)loop.size() - 1, POLY_TOL, k2);
    for (size_t k = 1; k + 1 < loop.size(); k++)
      if (k2[k]) keep[far + k] = 1;
  } else {
    simplify(pts, 0, n - 1, POLY_TOL, keep);
  }
  keep[far] = 1;
  std::vector<int> idx;
  for (int k = 0; k < n; k++)
    if (keep[k]) idx.push_back(k);
  int m = (int)idx.size();
  int edges = closed ? m : m - 1;
  std::vector<dpoint_t> ctr(edges), dir(edges);
  for (int e = 0; e < edges; e++) {
    int a = idx[e], b = e + 1 < m ? idx[e + 1] : idx[0] + n;
    ls_line(pts, a, b, &ctr[e], &dir[e], closed);
    tangent_shift(pts, a, b, closed, &ctr[e], dir[e]);
  }
  auto project = [](dpoint_t p, dpoint_t c, dpoint_t d) {
    double t = (p.x - c.x) * d.x + (p.y - c.y) * d.y;
    return dpoint_t{c.x + t * d.x, c.y + t * d.y};
  };
  std::vector<dpoint_t> v(m);
  for (int k = 0; k < m; k++) {
    dpoint_t p = pts[idx[k]];
    int e0 = k - 1, e1 = k;
    if (closed) {
      e0 = mod(k - 1, m);
    } else if (k == 0) {
      v[k] = project(p, ctr[0], dir[0]);
      continue;
    } else if (k == m - 1) {
      v[k] = project(p, ctr[m - 2], dir[m - 2]);
      continue;
    }
    // Meeting point of the two lines.
    double det = dir[e0].x * dir[e1].y - dir[e0].y * dir[e1].x;
    v[k] = p;
    if (std::fabs(det) > 1e-6) {
      double wx = ctr[e1].x - ctr[e0].x, wy = ctr[e1].y - ctr[e0].y;
      double t = (wx * dir[e1].y - wy * dir[e1].x) / det;
      dpoint_t q{ctr[e0].x + t * dir[e0].x, ctr[e0].y + t * dir[e0].y};
      if (dist(q, p) <= reach) v[k] = q;
    }
  }
  return v;
}

// The middle points step with the pixel rows and columns they are measured
// on (by up to a pixel where both edges step together), so each one is
// moved onto the least-squares parabola through its neighbours within k
// points either side (fewer near an open stroke's ends and its fixed points,
// which stay): a parabola keeps a curve's bend, where an average would cut
// it.
void smooth_points(std::vector<dpoint_t> &p, const std::vector<uint8_t> &fixed, bool closed,
                   int k) {
  int n = (int)p.size();
  if (n < 3) return;
  // Distance of each point to the nearest end or fixed point before and after.
  std::vector<int> before(n), after(n);
  bool any = false;
  for (int i = 0; i < n; i++) any = any || fixed[i];
  int big = closed && !any ? n : 0;
  for (int pass = 0, d = big; pass < (closed ? 2 : 1); pass++)
    for (int i = 0; i < n; i++) before[i] = d = fixed[i] ? 0 : (i == 0 && !closed ? 0 : d + 1);
  for (int pass = 0, d = big; pass < (closed ? 2 : 1); pass++)
    for (int i = n - 1; i >= 0; i--)
      after[i] = d = fixed[i] ? 0 : (i == n - 1 && !closed ? 0 : d + 1);
  std::vector<dpoint_t> q(n);
  for (int i = 0; i < n; i++) {
    int h = std::min(k, std::min(before[i], after[i]));
    if (closed) h = std::min(h, (n - 1) / 2);
    if (h == 0) {
      q[i] = p[i];
      continue;
    }
    // Savitzky-Golay weights of a quadratic over 2h + 1 points, at the middle.
    double H = h, norm = (2 * H + 1) * (4 * H * H + 4 * H - 3);
    double x = 0, y = 0;
    for (int j = -h; j <= h; j++) {
      double wgt = (3 * (3 * H * H + 3 * H - 1) - 15.0 * j * j) / norm;
      const dpoint_t &a = p[closed ? mod(i + j, n) : i + j];
      x += wgt * a.x;
      y += wgt * a.y;
    }
    q[i] = {x, y};
  }
  p.swap(q);
}

// Stroke width from the width samples: their median.
double median_of(std::vector<double> &v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

// ---- fitting --------------------------------------------------------------

namespace {

// The smoothing stage sizes a curve's control arms for polygons that run
// through pixel corners and keeps them at least 0.55 of the way to the
// vertex, which on a stroke polygon (its edges tangent to the curve) pulls
// slight curves towards their centre.  Here each smooth vertex's arms reach
// at least as far as those of the circular arc tangent to its two edges at
// their middles: 4/3 tan(a/4) / tan(a/2) = 4/3 / (1 + sec(a/2)) of the way
// for a turn of a (2/3 for a slight one), in square roots only.
void arc_alphas(privcurve_t *cv) {
  int m = cv->n;
  const dpoint_t *v = cv->vertex;
  for (int j = 0; j < m; j++) {
    if (cv->tag[j] != TAG_CURVE) continue;
    int i = mod(j - 1, m), k = mod(j + 1, m);
    dpoint_t d1 = unit_vec(v[i], v[j]), d2 = unit_vec(v[j], v[k]);
    double c = std::min(1.0, d1.x * d2.x + d1.y * d2.y); // cos a
    double alpha = std::max(cv->alpha[j], c > -1 ? 4.0 / 3.0 / (1 + std::sqrt(2 / (1 + c))) : 0);
    double f = 0.5 + 0.5 * alpha;
    cv->alpha[j] = alpha;
    cv->c[j][0] = between(f, v[i], v[j]);
    cv->c[j][1] = between(f, v[k], v[j]);
  }
}

} // namespace

int centerline_fit(privpath_t *pp, const dpoint_t *v, int n, bool closed,
                   const lumaric_param_t *param) {
  // An open polygon v0 .. v[n-1] is fitted as the closed one that runs there
  // and back (v0, v1, .., v[n-1], v[n-2], .., v1); its ends are corners,
  // which no joined segment passes, so the forward half comes out as if the
  // stages knew open curves.
  int m = closed ? n : 2 * (n - 1);
  privcurve_t &cv = pp->curve;
  if (privcurve_init(&cv, m)) return 1;
  for (int k = 0; k < m; k++) cv.vertex[k] = closed ? v[k] : v[k < n ? k : 2 * (n - 1) - k];
  smooth_curve(&cv, param->alphamax);
  arc_alphas(&cv);
  // Markers for the two ends (alpha0 is never negative otherwise, and
  // joining does not read it).
  const double START = -1, END = -2;
  if (!closed) {
    for (int k : {0, n - 1}) {
      cv.tag[k] = TAG_CORNER;
      cv.c[k][1] = cv.vertex[k];
      cv.alpha[k] = 4.0 / 3.0;
      cv.alpha0[k] = k == 0 ? START : END;
    }
  }
  privcurve_t *src = &cv;
  if (param->opticurve) {
    if (join_segments(pp, param->opttolerance)) return 1;
    src = &pp->ocurve;
  }
  privcurve_t fin;
  if (closed) {
    if (privcurve_init(&fin, src->n)) return 1;
    for (int k = 0; k < src->n; k++) {
      fin.tag[k] = src->tag[k];
      std::memcpy(fin.c[k], src->c[k], sizeof(fin.c[k]));
    }
  } else {
    // Segments from the one after the start corner up to the end corner.
    int s = 0, e = 0;
    for (int k = 0; k < src->n; k++) {
      if (src->alpha0[k] == START) s = k;
      if (src->alpha0[k] == END) e = k;
    }
    // A polygon of two vertices is one straight segment.
    int count = mod(e - s, src->n) + 1; // start corner .. end corner
    bool fold = count == 2;
    if (fold) count--;
    if (privcurve_init(&fin, count)) return 1;
    dpoint_t v0 = v[0], vn = v[n - 1];
    fin.tag[0] = TAG_CORNER;
    fin.c[0][0] = fin.c[0][1] = v0;
    fin.c[0][2] = fold ? vn : src->c[s][2];
    for (int k = 1; k < count - 1; k++) {
      int q = mod(s + k, src->n);
      fin.tag[k] = src->tag[q];
      std::memcpy(fin.c[k], src->c[q], sizeof(fin.c[k]));
    }
    if (!fold) {
      fin.tag[count - 1] = TAG_CORNER;
      fin.c[count - 1][2] = vn;
    }
  }
  // A corner followed by a corner runs straight on to the next one's vertex
  // (the edge's middle it stops at lies on that line), so a polygon's
  // straight stretch is written as one line for each edge.  An open curve's
  // last corner starts at its own corner point (reversing relies on that):
  // a corner before it stops at its vertex.
  int last = closed ? fin.n : fin.n - 1;
  for (int k = 0; k < last; k++) {
    int q = mod(k + 1, fin.n);
    if (fin.tag[k] != TAG_CORNER || fin.tag[q] != TAG_CORNER) continue;
    fin.c[k][2] = closed || q < last ? fin.c[q][1] : (k > 0 ? fin.c[k][1] : fin.c[k][2]);
  }
  if (!closed && last > 0) fin.c[last][0] = fin.c[last][1] = fin.c[last - 1][2];
  privcurve_free_members(&pp->curve);
  privcurve_free_members(&pp->ocurve);
  std::memset(&pp->ocurve, 0, sizeof(pp->ocurve));
  pp->curve = fin;
  pp->fcurve = &pp->curve;
  return 0;
}

void centerline_reverse(lumaric_curve_t *c) {
  int n = c->n;
  std::vector<dpoint_t> pt(n + 1);
  pt[0] = c->c[0][1];
  for (int i = 0; i < n; i++) pt[i + 1] = c->c[i][2];
  std::vector<int32_t> tag(c->tag, c->tag + n);
  std::vector<std::array<dpoint_t, 3>> cc(n);
  for (int i = 0; i < n; i++) cc[i] = {c->c[i][0], c->c[i][1], c->c[i][2]};
  for (int i = 0; i < n; i++) {
    int j = n - 1 - i;
    c->tag[j] = tag[i];
    if (tag[i] == TAG_CURVE) {
      c->c[j][0] = cc[i][1];
      c->c[j][1] = cc[i][0];
    } else {
      c->c[j][0] = cc[i][0];
      c->c[j][1] = cc[i][1];
    }
    c->c[j][2] = pt[i];
  }
  // The first segment starts at its own corner point, the last one's corner
  // point is its start, as the fitting makes them.
  c->c[0][0] = c->c[0][1] = pt[n];
  if (n > 1) c->c[n - 1][0] = c->c[n - 1][1] = pt[1];
}

// ---- the trace ------------------------------------------------------------

namespace {

// Thresholds, as multiples of the local half-width r at a junction.
constexpr double SMOOTH_R = 1.5;    // the middle points are smoothed over this (6 to 12 points)
constexpr double SPUR_R = 1.6;      // an end edge shorter than this (+1 px) is a spur
constexpr double MERGE_R = 1.8;     // junctions closer than this are one
constexpr double PAIR_COS = 0.55;   // edges pair when they continue within ~57 degrees
constexpr double CORNER_COS = -0.5; // a junction's two edges that turn by 60 degrees or more

struct tracer {
  const lumaric_param_t *param;
  lumaric_centerline_param_t cp;
  grid_s gr;
  int w = 0, h = 0;
  page_vector<int32_t> comp;   // component of each black pixel, -1 none
  std::vector<int64_t> area;   // pixels per component
  std::vector<uint8_t> filled; // the component stays an outline
  bool any_filled = false;
  std::vector<int32_t> skel_px; // the skeleton's pixels in scan order
  std::vector<node_s> nodes;
  page_vector<int32_t> node_of; // node of a skeleton pixel, -1 chain, -2 visited chain
  std::vector<edge_s> edges;
  std::vector<stroke_plan> plans;
  std::vector<uint8_t> has_corner; // a junction left with two edges that turn sharply
  std::vector<dpoint_t> corner;    // there: where the two lines meet

  void make_grid(const lumaric_bitmap_t *bm) {
    gr.W = w + 2;
    gr.H = h + 2;
    const int W = gr.W;
    gr.black.assign((size_t)W * gr.H, 0);
    // Word by word, skipping the white ones (the padding bits are not read).
    for (int y = 0; y < h; y++) {
      const lumaric_word *row = bm_scanline(bm, y);
      uint8_t *out = &gr.black[(size_t)(y + 1) * W + 1];
      for (int x0 = 0; x0 < w; x0 += BM_WORDBITS) {
        lumaric_word word = row[x0 / BM_WORDBITS];
        if (!word) continue;
        int n = std::min(BM_WORDBITS, w - x0);
        for (int k = 0; k < n; k++) out[x0 + k] = (word >> (BM_WORDBITS - 1 - k)) & 1;
      }
    }
    for (int k = 0; k < 8; k++) gr.off[k] = RDX[k] + RDY[k] * W;
  }

  // 8-connected components in scan order; small ones are dropped.
  void label() {
    comp.assign(gr.black.size(), -1);
    std::vector<int32_t> stack;
    for (size_t s = 0; s < gr.black.size(); s++) {
      if (!gr.black[s] || comp[s] >= 0) continue;
      int id = (int)area.size();
      int64_t n = 0;
      comp[s] = id;
      stack.push_back((int32_t)s);
      while (!stack.empty()) {
        int32_t i = stack.back();
        stack.pop_back();
        n++;
        for (int k = 0; k < 8; k++) {
          int32_t j = i + gr.off[k];
          if (gr.black[j] && comp[j] < 0) {
            comp[j] = id;
            stack.push_back(j);
          }
        }
      }
      area.push_back(n);
    }
    for (size_t i = 0; i < comp.size(); i++)
      if (comp[i] >= 0 && area[comp[i]] <= param->turdsize) gr.black[i] = 0;
  }

  // A component's width: twice the distance to white that nine in ten of
  // its skeleton pixels do not pass (a blob's skeleton runs out to its
  // edge, a line's junctions and corners are few), less the half pixel each
  // side of a pixel centre.  The largest stroke width defaults to three
  // times the median over all skeletons.
  void classify() {
    int nc = (int)area.size();
    std::vector<std::pair<int32_t, float>> radii; // component, distance
    for (size_t i = 0; i < gr.g.size(); i++)
      if (gr.g[i]) skel_px.push_back((int32_t)i);
    for (int32_t i : skel_px) radii.push_back({comp[i], std::sqrt(gr.d2[i])});
    auto width_of = [](double r) { return std::max(1.0, 2 * r - 1); };
    double maxw = cp.max_stroke_width;
    if (!(maxw > 0)) {
      std::vector<float> all(radii.size());
      for (size_t k = 0; k < radii.size(); k++) all[k] = radii[k].second;
      std::sort(all.begin(), all.end());
      maxw = 3 * (all.empty() ? 1.0 : width_of(all[all.size() / 2]));
    }
    std::sort(radii.begin(), radii.end());
    filled.assign(nc, 0);
    for (size_t a = 0; a < radii.size();) {
      size_t b = a;
      while (b < radii.size() && radii[b].first == radii[a].first) b++;
      filled[radii[a].first] = width_of(radii[a + (b - a) * 9 / 10].second) > maxw;
      a = b;
    }
    size_t kept = 0;
    for (int32_t i : skel_px) {
      if (filled[comp[i]])
        gr.g[i] = 0, any_filled = true;
      else
        skel_px[kept++] = i;
    }
    skel_px.resize(kept);
  }

  void build_graph() {
    node_of.assign(gr.g.size(), -1);
    std::vector<int32_t> stack;
    int32_t nb[8];
    // Nodes: clusters of junction pixels, and line ends.
    for (int32_t i : skel_px) {
      if (!gr.g[i] || node_of[i] >= 0) continue;
      int d = chain_neighbours(gr, i, nb);
      if (d == 2) continue;
      int id = (int)nodes.size();
      nodes.emplace_back();
      node_s &nd = nodes.back();
      nd.junction = d >= 3;
      stack.push_back(i);
      node_of[i] = id;
      double sx = 0, sy = 0;
      std::vector<int32_t> members;
      while (!stack.empty()) {
        int32_t p = stack.back();
        stack.pop_back();
        members.push_back(p);
        dpoint_t c = gr.centre(p);
        sx += c.x;
        sy += c.y;
        nd.r = std::max(nd.r, (double)std::sqrt(gr.d2[p]));
        if (!nd.junction) continue;
        int dn = chain_neighbours(gr, p, nb);
        for (int k = 0; k < dn; k++) {
          int32_t q = nb[k];
          int32_t nq[8];
          if (node_of[q] < 0 && chain_neighbours(gr, q, nq) >= 3) {
            node_of[q] = id;
            stack.push_back(q);
          }
        }
      }
      nd.npix = (int)members.size();
      nd.c = {sx / nd.npix, sy / nd.npix};
      for (int32_t p : members) nd.ext = std::max(nd.ext, dist(nd.c, gr.centre(p)));
    }
    // Edges from every node pixel, in scan order.
    for (int32_t i : skel_px) {
      if (!gr.g[i] || node_of[i] < 0) continue;
      int d = chain_neighbours(gr, i, nb);
      for (int k = 0; k < d; k++) {
        int32_t q = nb[k];
        if (node_of[q] >= 0) {
          if (node_of[q] != node_of[i] && i < q) add_edge({i, q}, node_of[i], node_of[q]);
          continue;
        }
        if (node_of[q] == -2) continue;
        std::vector<int32_t> px{i, q};
        node_of[q] = -2;
        int32_t prev = i, cur = q;
        for (;;) {
          int32_t nc[8];
          int dc = chain_neighbours(gr, cur, nc);
          int32_t next = -1;
          for (int t = 0; t < dc; t++)
            if (nc[t] != prev && (node_of[nc[t]] != -2 || false)) {
              next = nc[t];
              break;
            }
          if (next < 0) break; // cannot happen in a chain
          px.push_back(next);
          if (node_of[next] >= 0) break;
          node_of[next] = -2;
          prev = cur;
          cur = next;
        }
        int32_t last = px.back();
        if (node_of[last] >= 0) add_edge(std::move(px), node_of[i], node_of[last]);
      }
    }
    // Loops without any node.
    for (int32_t i : skel_px) {
      if (!gr.g[i] || node_of[i] != -1) continue;
      std::vector<int32_t> px{i};
      node_of[i] = -2;
      int32_t prev = -1, cur = i;
      for (;;) {
        int32_t nc[8];
        int dc = chain_neighbours(gr, cur, nc);
        int32_t next = -1;
        for (int t = 0; t < dc; t++)
          if (nc[t] != prev && node_of[nc[t]] == -1) {
            next = nc[t];
            break;
          }
        if (next < 0) break;
        px.push_back(next);
        node_of[next] = -2;
        prev = cur;
        cur = next;
      }
      edge_s e;
      e.px = std::move(px);
      e.len = path_length(gr, e.px);
      edges.push_back(std::move(e));
    }
  }

  void add_edge(std::vector<int32_t> px, int a, int b) {
    edge_s e;
    e.px = std::move(px);
    e.a = a;
    e.b = b;
    e.len = path_length(gr, e.px);
    edges.push_back(std::move(e));
  }

  void count_degrees() {
    for (auto &n : nodes) n.deg = 0;
    for (auto &e : edges) {
      if (!e.alive || e.a < 0) continue;
      nodes[e.a].deg++;
      nodes[e.b].deg++;
    }
  }

  // Spurs and short self-loops go, junctions joined by a short bridge merge.
  void simplify_graph() {
    for (bool changed = true; changed;) {
      changed = false;
      count_degrees();
      for (auto &e : edges) {
        if (!e.alive || e.a < 0) continue;
        const node_s &na = nodes[e.a], &nb = nodes[e.b];
        if (e.a == e.b) {
          if (e.len < 3 * na.r + 2) e.alive = false, changed = true;
          continue;
        }
        int jn = na.deg == 1 && nb.deg >= 3 ? e.b : nb.deg == 1 && na.deg >= 3 ? e.a : -1;
        if (jn >= 0 && e.len < SPUR_R * nodes[jn].r + 1) {
          e.alive = false;
          nodes[jn == e.a ? e.b : e.a].parent = jn; // the spur's end goes with it
          changed = true;
        }
      }
      if (changed) continue;
      for (auto &e : edges) {
        if (!e.alive || e.a < 0 || e.a == e.b) continue;
        if (nodes[e.a].deg < 3 || nodes[e.b].deg < 3) continue;
        int ra = find_node(nodes, e.a), rb = find_node(nodes, e.b);
        node_s &na = nodes[ra], &nb = nodes[rb];
        if (e.len >= MERGE_R * std::max(na.r, nb.r)) continue;
        e.alive = false;
        changed = true;
        if (ra == rb) continue;
        // Merge b into a: the centre of both, the region covering both.
        double wa = na.npix, wb = nb.npix;
        dpoint_t c{(na.c.x * wa + nb.c.x * wb) / (wa + wb),
                   (na.c.y * wa + nb.c.y * wb) / (wa + wb)};
        na.ext = std::max(dist(c, na.c) + na.ext, dist(c, nb.c) + nb.ext);
        na.c = c;
        na.r = std::max(na.r, nb.r);
        na.npix += nb.npix;
        nb.parent = ra;
      }
      if (changed)
        for (auto &e : edges)
          if (e.a >= 0) e.a = find_node(nodes, e.a), e.b = find_node(nodes, e.b);
    }
    count_degrees();
  }

  // The radius around a junction node inside which the skeleton is not on
  // the lines.
  static double reach(const node_s &nd) { return nd.ext + nd.r + 1; }

  // The point of an edge, from one end, at arc length s (clamped).
  dpoint_t along(const edge_s &e, int side, double s) const {
    size_t n = e.px.size();
    auto at = [&](size_t k) { return gr.centre(e.px[side ? n - 1 - k : k]); };
    double acc = 0;
    for (size_t k = 1; k < n; k++) {
      double l = dist(at(k - 1), at(k));
      if (acc + l >= s) return between(l > 0 ? (s - acc) / l : 0, at(k - 1), at(k));
      acc += l;
    }
    return at(n - 1);
  }

  // The direction an edge leaves a node in, measured beyond the node.
  dpoint_t leave_dir(const edge_s &e, int side, const node_s &nd) const {
    double s0 = std::min(reach(nd), e.len / 2);
    double s1 = std::min(s0 + std::max(3.0, 2 * nd.r), e.len);
    return unit_vec(along(e, side, s0), along(e, side, s1));
  }

  // A junction whose spurs are gone, where its two edges turn by more than
  // CORNER_COS, is the tip of a corner: the middle of the line there rounds
  // it off by up to r / sin(a/2) for an inner angle a, so the stroke is
  // taken through the point where the lines of the two edges, measured
  // beyond the junction, meet.
  void sharp_corner(int n, int end0, int end1) {
    const node_s &nd = nodes[n];
    const edge_s &e0 = edges[end0 / 2], &e1 = edges[end1 / 2];
    dpoint_t d0 = leave_dir(e0, end0 & 1, nd), d1 = leave_dir(e1, end1 & 1, nd);
    double c = d0.x * d1.x + d0.y * d1.y;
    if (c < CORNER_COS) return;
    double s = reach(nd);
    dpoint_t p0 = along(e0, end0 & 1, s), p1 = along(e1, end1 & 1, s), q;
    if (!meet(p0, d0, p1, d1, &q)) return;
    // The lines must meet behind both edges' points, towards the junction.
    if ((q.x - p0.x) * d0.x + (q.y - p0.y) * d0.y > 0) return;
    if ((q.x - p1.x) * d1.x + (q.y - p1.y) * d1.y > 0) return;
    double half = std::sqrt(std::max(0.0, (1 - c) / 2)); // sin(a/2)
    if (dist(q, nd.c) > nd.r / std::max(half, 0.2) + 1) return;
    has_corner[n] = 1;
    corner[n] = q;
  }

  // Pair the edges at every node and walk the strokes.
  void plan_strokes() {
    int ne = (int)edges.size();
    std::vector<int> partner(2 * ne, -1); // end index 2e+side -> partner end
    std::vector<std::vector<int>> at(nodes.size());
    has_corner.assign(nodes.size(), 0);
    corner.assign(nodes.size(), {0, 0});
    for (int e = 0; e < ne; e++) {
      if (!edges[e].alive || edges[e].a < 0) continue;
      at[edges[e].a].push_back(2 * e);
      at[edges[e].b].push_back(2 * e + 1);
    }
    // Through lines at each node, for stems ending on them.
    std::vector<std::pair<dpoint_t, dpoint_t>> through(nodes.size());
    std::vector<uint8_t> has_through(nodes.size(), 0);
    for (size_t n = 0; n < nodes.size(); n++) {
      auto &ends = at[n];
      if (ends.size() == 2) {
        partner[ends[0]] = ends[1];
        partner[ends[1]] = ends[0];
        if (nodes[n].junction) sharp_corner((int)n, ends[0], ends[1]);
        continue;
      }
      if (ends.size() < 3) continue;
      std::vector<dpoint_t> dir(ends.size());
      for (size_t k = 0; k < ends.size(); k++)
        dir[k] = leave_dir(edges[ends[k] / 2], ends[k] & 1, nodes[n]);
      std::vector<uint8_t> used(ends.size(), 0);
      for (;;) {
        double best = PAIR_COS;
        int ba = -1, bb = -1;
        for (size_t a = 0; a < ends.size(); a++)
          for (size_t b = a + 1; b < ends.size(); b++) {
            if (used[a] || used[b]) continue;
            double s = -(dir[a].x * dir[b].x + dir[a].y * dir[b].y);
            if (s > best) best = s, ba = (int)a, bb = (int)b;
          }
        if (ba < 0) break;
        used[ba] = used[bb] = 1;
        partner[ends[ba]] = ends[bb];
        partner[ends[bb]] = ends[ba];
        if (!has_through[n]) {
          has_through[n] = 1;
          const node_s &nd = nodes[n];
          double s = reach(nd);
          through[n] = {along(edges[ends[ba] / 2], ends[ba] & 1, s),
                        along(edges[ends[bb] / 2], ends[bb] & 1, s)};
        }
      }
    }
    std::vector<uint8_t> done(ne, 0);
    auto end_info = [&](int end, int &kind, dpoint_t &fix) {
      const edge_s &e = edges[end / 2];
      int n = end & 1 ? e.b : e.a;
      const node_s &nd = nodes[n];
      if (nd.deg <= 1) {
        kind = 1;
        return;
      }
      kind = 2;
      fix = nd.c;
      if (has_through[n]) {
        // Where the stem's line meets the through line.
        dpoint_t p = along(e, end & 1, reach(nd));
        dpoint_t d = leave_dir(e, end & 1, nd);
        dpoint_t a = through[n].first, b = through[n].second;
        dpoint_t t = unit_vec(a, b);
        double det = d.x * t.y - d.y * t.x;
        if (std::fabs(det) > 1e-6) {
          double wx = a.x - p.x, wy = a.y - p.y;
          double u = (wx * t.y - wy * t.x) / det;
          dpoint_t q{p.x + u * d.x, p.y + u * d.y};
          if (dist(q, nd.c) <= reach(nd)) fix = q;
        }
      }
    };
    auto walk = [&](int e0, int side0, bool loop) {
      stroke_plan pl;
      int e = e0, side = side0;
      for (;;) {
        done[e] = 1;
        pl.run.push_back({e, side});
        int out = 2 * e + (1 - side);
        int p = partner[out];
        if (p < 0) {
          end_info(out, pl.end_kind, pl.end_fix);
          break;
        }
        e = p / 2;
        side = p & 1;
        if (done[e]) {
          pl.closed = loop;
          break;
        }
      }
      if (!pl.closed) end_info(2 * e0 + side0, pl.start_kind, pl.start_fix);
      plans.push_back(std::move(pl));
    };
    for (int e = 0; e < ne; e++) {
      if (!edges[e].alive || done[e] || edges[e].a < 0) continue;
      if (partner[2 * e] < 0)
        walk(e, 0, false);
      else if (partner[2 * e + 1] < 0)
        walk(e, 1, false);
    }
    for (int e = 0; e < ne; e++) {
      if (!edges[e].alive || done[e]) continue;
      if (edges[e].a < 0) {
        stroke_plan pl;
        pl.run.push_back({e, 0});
        pl.closed = true;
        done[e] = 1;
        plans.push_back(std::move(pl));
      } else {
        walk(e, 0, true);
      }
    }
    // Isolated nodes: dots.
    for (size_t n = 0; n < nodes.size(); n++) {
      if (nodes[n].parent >= 0 || nodes[n].deg != 0 || nodes[n].npix == 0) continue;
      if (!at[n].empty()) continue;
      stroke_plan pl;
      pl.start_kind = pl.end_kind = 2;
      pl.start_fix = pl.end_fix = nodes[n].c;
      pl.r = nodes[n].r;
      plans.push_back(std::move(pl));
    }
  }

  // The corners of a line that bends without a junction: where the
  // directions of the points over L = 2r either side turn by 60 degrees or
  // more (the sharpest turn near) and the arms beyond are straight, the
  // points within L are rounded off and are replaced by the meeting point of
  // the lines through the L points beyond them, which stays fixed; a meeting
  // point further out than the rounding can reach is not a corner's.
  static void chain_corners(std::vector<dpoint_t> &pts, std::vector<uint8_t> &fixed, double r) {
    int n = (int)pts.size(), L = std::max(3, (int)std::lround(2 * r));
    if (n < 4 * L + 1) return;
    std::vector<double> turn(n, 1);
    for (int k = 2 * L; k < n - 2 * L; k++) {
      dpoint_t a = unit_vec(pts[k - L], pts[k]), b = unit_vec(pts[k], pts[k + L]);
      turn[k] = a.x * b.x + a.y * b.y;
    }
    std::vector<dpoint_t> out;
    std::vector<uint8_t> fix;
    for (int k = 0; k < n; k++) {
      bool is_corner = -turn[k] >= CORNER_COS;
      for (int j = std::max(0, k - L); is_corner && j <= std::min(n - 1, k + L); j++)
        if (turn[j] < turn[k] || (turn[j] == turn[k] && j < k) || fixed[j]) is_corner = false;
      dpoint_t c0, d0, c1, d1, q;
      // A corner's arms are straight, a tight curve's turn as much as near it:
      // each half of an arm must turn by less than a quarter of the corner.
      auto angle = [&](int a, int b, int c) {
        dpoint_t u = unit_vec(pts[a], pts[b]), v = unit_vec(pts[b], pts[c]);
        return std::atan2(std::fabs(u.x * v.y - u.y * v.x), u.x * v.x + u.y * v.y);
      };
      if (is_corner) {
        double quarter = angle(k - L, k, k + L) / 4;
        is_corner = angle(k - 2 * L, k - 3 * L / 2, k - L) < quarter &&
                    angle(k + L, k + 3 * L / 2, k + 2 * L) < quarter;
      }
      if (is_corner) {
        ls_line(pts, k - 2 * L, k - L, &c0, &d0, false);
        ls_line(pts, k + L, k + 2 * L, &c1, &d1, false);
        double half = std::sqrt(std::max(0.0, (1 + turn[k]) / 2)); // sin(a/2)
        is_corner =
            meet(c0, d0, c1, d1, &q) && dist(q, pts[k]) <= r * (1 / std::max(half, 0.2) - 0.5) + 1;
      }
      if (!is_corner) {
        out.push_back(pts[k]);
        fix.push_back(fixed[k]);
        continue;
      }
      // The points within L before the is_corner are already out: drop them.
      int drop = std::min(L - 1, (int)out.size());
      for (int j = 0; j < drop && !fix.back(); j++) out.pop_back(), fix.pop_back();
      out.push_back(q);
      fix.push_back(1);
      k += L - 1;
    }
    pts.swap(out);
    fixed.swap(fix);
  }

  // The stroke's points in the middle of the line, and its width.
  void stroke_points(const stroke_plan &pl, std::vector<dpoint_t> &pts, double *width) const {
    std::vector<dpoint_t> raw;
    std::vector<double> rad;
    std::vector<uint8_t> fixed; // corner points, which stay where they are
    auto inside = [&](int nd, dpoint_t c) {
      return nd >= 0 && (nodes[nd].deg >= 3 || has_corner[nd]) &&
             dist(c, nodes[nd].c) <= reach(nodes[nd]);
    };
    for (const end_s &r : pl.run) {
      const edge_s &e = edges[r.e];
      int na = r.side ? e.b : e.a, nb = r.side ? e.a : e.b;
      size_t n = e.px.size();
      std::vector<dpoint_t> seg;
      std::vector<double> sr;
      for (size_t k = 0; k < n; k++) {
        int32_t p = e.px[r.side ? n - 1 - k : k];
        dpoint_t c = gr.centre(p);
        // Points inside a junction's region are not on the line.
        if (inside(na, c) || inside(nb, c)) continue;
        seg.push_back(c);
        sr.push_back(std::sqrt(gr.d2[p]));
      }
      if (seg.empty() && n) {
        seg.push_back(gr.centre(e.px[n / 2]));
        sr.push_back(std::sqrt(gr.d2[e.px[n / 2]]));
      }
      raw.insert(raw.end(), seg.begin(), seg.end());
      rad.insert(rad.end(), sr.begin(), sr.end());
      fixed.resize(raw.size(), 0);
      if (nb >= 0 && has_corner[nb] && (&r != &pl.run.back() || pl.closed)) {
        raw.push_back(corner[nb]);
        fixed.push_back(1);
      }
    }
    std::vector<double> rs = rad;
    double r = rs.empty() ? pl.r : median_of(rs);
    // Across the line to both edges.
    std::vector<double> widths;
    int n = (int)raw.size();
    pts.clear();
    for (int k = 0; k < n; k++) {
      int a = std::max(0, k - 3), b = std::min(n - 1, k + 3);
      if (pl.closed) a = k - 3, b = k + 3;
      dpoint_t t = unit_vec(raw[pl.closed ? mod(a, n) : a], raw[pl.closed ? mod(b, n) : b]);
      dpoint_t nrm{-t.y, t.x};
      dpoint_t p = raw[k];
      if (fixed[k]) {
        pts.push_back(p);
        continue;
      }
      double lim = 2 * r + 3;
      double da = nrm.x == 0 && nrm.y == 0 ? -1 : ray_exit(gr, p, nrm, lim);
      double db = da < 0 ? -1 : ray_exit(gr, p, {-nrm.x, -nrm.y}, lim);
      // A shift of more than a pixel means the normal does not cross the
      // line here (a corner's tip, a junction near): the point stays.
      if (da >= 0 && db >= 0 && std::fabs(da - db) <= 2) {
        double s = (da - db) / 2;
        p = {p.x + s * nrm.x, p.y + s * nrm.y};
        widths.push_back(da + db);
      }
      pts.push_back(p);
    }
    double wd = median_of(widths);
    if (!(wd > 0)) wd = std::max(1.0, 2 * r - 1);
    *width = wd;
    chain_corners(pts, fixed, r);
    smooth_points(pts, fixed, pl.closed, std::clamp((int)std::lround(SMOOTH_R * r), 6, 12));
    if (pl.closed) return;
    // The ends: fixed points, or free ends extended to the line's end less
    // half the width.
    auto extend = [&](bool at_end) {
      int m = (int)pts.size();
      if (m == 0) return;
      int trim = std::min((int)std::lround(r), m / 3);
      if (at_end)
        pts.resize(m - trim);
      else
        pts.erase(pts.begin(), pts.begin() + trim);
      m = (int)pts.size();
      int K = std::min(m - 1, std::max(3, (int)std::lround(2 * r)));
      dpoint_t last = at_end ? pts[m - 1] : pts[0];
      dpoint_t prev = at_end ? pts[m - 1 - K] : pts[K];
      dpoint_t d = unit_vec(prev, last);
      if (d.x == 0 && d.y == 0) return;
      double s = ray_exit(gr, last, d, 2 * r + wd + 4);
      if (s < 0) return;
      double u = s - wd / 2;
      if (u <= 0) return;
      dpoint_t q{last.x + u * d.x, last.y + u * d.y};
      if (at_end)
        pts.push_back(q);
      else
        pts.insert(pts.begin(), q);
    };
    if (pl.start_kind == 1) extend(false);
    if (pl.end_kind == 1) extend(true);
    if (pl.start_kind == 2) pts.insert(pts.begin(), pl.start_fix);
    if (pl.end_kind == 2) pts.push_back(pl.end_fix);
  }

  // One stroke, fitted: a new path, or null when out of memory.
  path_t *make_stroke(const stroke_plan &pl) const {
    std::vector<dpoint_t> raw, pts;
    double width;
    stroke_points(pl, raw, &width);
    for (const dpoint_t &p : raw)
      if (pts.empty() || dist(pts.back(), p) > 1e-9) pts.push_back(p);
    bool closed = pl.closed;
    if (closed && pts.size() > 1 && dist(pts.front(), pts.back()) <= 1e-9) pts.pop_back();
    if (closed && pts.size() < 6) closed = false;
    path_t *p = path_new();
    if (!p) return nullptr;
    p->sign = '+';
    p->open = closed ? 0 : 1;
    p->stroke_width = cp.stroke_width > 0 ? cp.stroke_width : width;
    std::vector<dpoint_t> v;
    if (pts.size() < 2) {
      dpoint_t c = pts.empty() ? pl.start_fix : pts[0];
      v = {c, c};
    } else {
      double reach = std::max(1.0, width / 2 + 0.5);
      v = stroke_polygon(pts, closed, reach);
      if (closed && v.size() < 3) {
        closed = false;
        p->open = 1;
        v = stroke_polygon(pts, false, reach);
      }
    }
    if (centerline_fit(p->priv, v.data(), (int)v.size(), closed, param)) {
      path_free(p);
      return nullptr;
    }
    privcurve_to_curve(&p->priv->curve, &p->curve);
    return p;
  }
};

// Start and end points of a stroke.
dpoint_t stroke_start(const path_t *p) {
  return p->open ? p->curve.c[0][1] : p->curve.c[p->curve.n - 1][2];
}
dpoint_t stroke_end(const path_t *p) { return p->curve.c[p->curve.n - 1][2]; }

double dist2(dpoint_t a, dpoint_t b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Widths this close to the narrowest of a group are one pen's: half a pixel,
// or a tenth of the width.
constexpr double SAME_PEN = 0.1;

// The measured widths pooled by pen: the strokes sorted by width fall into
// groups that span at most SAME_PEN of their narrowest (and half a pixel),
// and each stroke takes its group's median, so that the lines of one pen
// share one width (and one path element where a writer groups them).
void pool_widths(std::vector<path_t *> &s) {
  std::vector<path_t *> by = s;
  std::stable_sort(by.begin(), by.end(), [](const path_t *a, const path_t *b) {
    return a->stroke_width < b->stroke_width;
  });
  for (size_t a = 0; a < by.size();) {
    double top = by[a]->stroke_width + std::max(0.5, SAME_PEN * by[a]->stroke_width);
    size_t b = a;
    while (b < by.size() && by[b]->stroke_width <= top) b++;
    double med = by[a + (b - a) / 2]->stroke_width;
    for (size_t k = a; k < b; k++) by[k]->stroke_width = med;
    a = b;
  }
}

// Nearest neighbour from the top left corner; an open stroke may be
// reversed when its end is the nearer one.
void order_strokes(std::vector<path_t *> &s, double top) {
  std::vector<path_t *> out;
  out.reserve(s.size());
  std::vector<uint8_t> used(s.size(), 0);
  dpoint_t pen{0, top};
  for (size_t step = 0; step < s.size(); step++) {
    double best = 1e300;
    size_t bi = 0;
    bool rev = false;
    for (size_t k = 0; k < s.size(); k++) {
      if (used[k]) continue;
      double d = dist2(pen, stroke_start(s[k]));
      if (d < best) best = d, bi = k, rev = false;
      if (s[k]->open) {
        double e = dist2(pen, stroke_end(s[k]));
        if (e < best) best = e, bi = k, rev = true;
      }
    }
    used[bi] = 1;
    if (rev) centerline_reverse(&s[bi]->curve);
    out.push_back(s[bi]);
    pen = stroke_end(s[bi]);
  }
  s.swap(out);
}

} // namespace

lumaric_state_t *trace_centerline(const lumaric_param_t *param,
                                  const lumaric_centerline_param_t *cpin,
                                  const lumaric_bitmap_t *bm, int keep) {
  if (!param || !bm || !bm_valid(bm)) {
    errno = EINVAL;
    return nullptr;
  }
  std::vector<path_t *> strokes;
  lumaric_bitmap_t *fills = nullptr;
  try {
    tracer t;
    t.param = param;
    lumaric_centerline_param_default(&t.cp);
    if (cpin) t.cp = *cpin;
    t.w = bm->w;
    t.h = bm->h;
    t.make_grid(bm);
    t.label();
    t.gr.g = t.gr.black;
    distance_transform(t.gr);
    thin(t.gr);
    t.classify();

    // The filled regions are traced as outlines.
    fills = bm_alloc(t.any_filled ? bm->w : 0, t.any_filled ? bm->h : 0);
    if (!fills) return nullptr;
    for (int y = 0; t.any_filled && y < t.h; y++)
      for (int x = 0; x < t.w; x++) {
        size_t i = (size_t)(y + 1) * t.gr.W + x + 1;
        if (t.gr.black[i] && t.filled[t.comp[i]]) bm_put_pixel_unchecked(fills, x, y, 1);
      }
    // The labels are done with: their pages serve the graph's node map.
    t.node_of = std::move(t.comp);
    t.build_graph();
    t.simplify_graph();
    t.plan_strokes();

    int n = (int)t.plans.size();
    strokes.assign(n, nullptr);
    std::vector<uint8_t> failed(n, 0);
    int workers = thread_count(param->threads);
    run_items(n, workers, [&](int i, int) {
      try {
        strokes[i] = t.make_stroke(t.plans[i]);
      } catch (const std::bad_alloc &) {
        strokes[i] = nullptr;
      }
      if (!strokes[i]) failed[i] = 1;
    });
    run_workers(workers, [](int) { fit_scratch_release(); });
    bool bad = false;
    for (int i = 0; i < n; i++) bad = bad || failed[i];
    if (bad) throw std::bad_alloc();
    if (!(t.cp.stroke_width > 0)) pool_widths(strokes);
    if (t.cp.order) order_strokes(strokes, (double)t.h);
  } catch (const std::bad_alloc &) {
    for (path_t *p : strokes) path_free(p);
    bm_free(fills);
    errno = ENOMEM;
    return nullptr;
  }
  lumaric_state_t *st = trace_bitmap(param, fills, keep);
  bm_free(fills);
  if (!st) {
    for (path_t *p : strokes) path_free(p);
    return nullptr;
  }
  for (size_t i = 0; i + 1 < strokes.size(); i++) strokes[i]->next = strokes[i + 1];
  st->strokes = strokes.empty() ? nullptr : strokes[0];
  return st;
}

extern "C" void lumaric_centerline_param_default(lumaric_centerline_param_t *cp) {
  cp->stroke_width = 0;
  cp->max_stroke_width = 0;
  cp->order = 1;
}

extern "C" lumaric_state_t *lumaric_trace_centerline(const lumaric_param_t *param,
                                                     const lumaric_centerline_param_t *cp,
                                                     const lumaric_bitmap_t *bm) {
  return trace_centerline(param, cp, bm, 0);
}
