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
//    forks), and so are two forks of a shallow crossing when their lines
//    pair through the long region between them; at each junction the edges
//    are paired by direction continuity, so that a crossing passes through
//    and a T runs through.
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
// 6. The points are simplified to a polygon (split where a stretch scatters
//    more than a pixel about its line or bends), whose vertices are placed
//    where the least-squares lines of neighbouring edges meet, and that polygon is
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
    // The ring's neighbours in a 3 x 3 window of grid bits (bit 3 * r + c
    // for row gy - 1 + r, column gx - 1 + c).
    const int at[8] = {5, 8, 7, 6, 3, 0, 1, 2};
    for (int win = 0; win < 512; win++) {
      int m = 0;
      for (int k = 0; k < 8; k++) m |= ((win >> at[k]) & 1) << k;
      removable[win] = __builtin_popcount((unsigned)m) >= 2 && simple[m];
    }
  }
  uint8_t removable[512]; // a window's centre is simple and not a line end
};

const simple_table &simple_pixels() {
  static const simple_table t;
  return t;
}

// One bit per pixel of the grid, with the count of set bits before each
// word once indexed, which numbers the set pixels in scan order.
struct bit_grid {
  std::vector<uint64_t> w;
  std::vector<int32_t> before; // set bits before each word (after index())
  size_t n = 0;
  int32_t count = 0; // set bits (after index())

  void reset(size_t bits) {
    n = bits;
    w.assign(bits / 64 + 1, 0);
  }
  size_t size() const { return n; }
  uint8_t operator[](size_t i) const { return (w[i >> 6] >> (i & 63)) & 1; }
  void set(size_t i) { w[i >> 6] |= uint64_t(1) << (i & 63); }
  void clear(size_t i) { w[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
  void set_range(size_t a, size_t b) { // bits a .. b - 1
    if (a >= b) return;
    size_t qa = a >> 6, qb = (b - 1) >> 6;
    uint64_t ma = ~uint64_t(0) << (a & 63), mb = ~uint64_t(0) >> (63 - ((b - 1) & 63));
    if (qa == qb) {
      w[qa] |= ma & mb;
      return;
    }
    w[qa] |= ma;
    for (size_t q = qa + 1; q < qb; q++) w[q] = ~uint64_t(0);
    w[qb] |= mb;
  }
  // Bits j, j + 1 and j + 2 as bits 0 to 2.
  int three(size_t j) const {
    size_t q = j >> 6, r = j & 63;
    uint64_t v = w[q] >> r;
    if (r > 61) v |= w[q + 1] << (64 - r);
    return (int)(v & 7);
  }
  void index() {
    before.resize(w.size());
    int32_t c = 0;
    for (size_t k = 0; k < w.size(); k++) {
      before[k] = c;
      c += __builtin_popcountll(w[k]);
    }
    count = c;
  }
  // The number of set pixels before pixel i: its number when it is set.
  int32_t rank(size_t i) const {
    uint64_t below = w[i >> 6] & ((uint64_t(1) << (i & 63)) - 1);
    return before[i >> 6] + __builtin_popcountll(below);
  }
};

// A value for each set pixel of an indexed bit grid, looked up by pixel.
template <class T> struct pixel_map {
  const bit_grid *on = nullptr;
  std::vector<T> v; // in scan order of the pixels

  // One value for each set pixel (the callers' grid size is not needed).
  void assign(size_t, T x) { v.assign(on->count, x); }
  T &operator[](size_t i) { return v[on->rank(i)]; }
  const T &operator[](size_t i) const { return v[on->rank(i)]; }
};

// The grid: a bit per pixel with a white border; index = gy * W + gx,
// pixel (x, y) at gx = x + 1, gy = y + 1.  Only the skeleton's pixels carry
// a distance, so that the memory and the work follow the black pixels and
// the lines, not the page.
struct grid_s {
  int W = 0, H = 0;
  bit_grid g;          // 1 black (after thinning: skeleton)
  bit_grid black;      // the black pixels, unchanged
  pixel_map<float> d2; // squared distance to the nearest white pixel, per skeleton pixel
  int off[8];

  grid_s() { d2.on = &g; }
  grid_s(const grid_s &) = delete;
  grid_s &operator=(const grid_s &) = delete;

  dpoint_t centre(int32_t i) const { return {(i % W) - 0.5, (i / W) - 0.5}; }
  bool is_black(double x, double y) const {
    int gx = (int)std::floor(x) + 1, gy = (int)std::floor(y) + 1;
    if (gx < 0 || gy < 0 || gx >= W || gy >= H) return false;
    return black[(size_t)gy * W + gx];
  }
};

// A run of black pixels of grid row gy: gx from x0 to x1 - 1.
struct run_s {
  int32_t x0, x1, gy;
};

// The black runs of a page in scan order, those of grid row gy from
// at[gy] to at[gy + 1], and the component of each.
struct runs_s {
  std::vector<run_s> r;
  std::vector<int32_t> at;
  std::vector<int32_t> comp;
};

// The first pixel at or after x (before w) that is white when white is set,
// black otherwise; w when there is none.  The padding bits are not read.
int find_pixel(const lumaric_word *row, int x, int w, bool white) {
  static_assert(sizeof(lumaric_word) == sizeof(unsigned), "32-bit words");
  while (x < w) {
    lumaric_word word = row[x / BM_WORDBITS];
    if (white) word = ~word;
    word &= ~lumaric_word(0) >> (x % BM_WORDBITS);
    if (word) return std::min(w, x - x % BM_WORDBITS + __builtin_clz(word));
    x += BM_WORDBITS - x % BM_WORDBITS;
  }
  return w;
}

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

// The runs of one region (a component), in scan order, and the box of
// grid pixels they span.
struct region_s {
  const run_s *r;
  const int32_t *run; // run indices
  int32_t n;
  int32_t x0, x1, y0, y1; // gx from x0 to x1 - 1, gy from y0 to y1 - 1
};

// A worker's arrays for the grid stages of one region after another: the
// region's box of bits with a white border, index (gy - y0 + 1) * W + gx -
// x0 + 1.  The bits are all clear between regions.
struct region_scratch {
  int W = 0, X = 0, Y = 0; // row length; grid (X, Y) at index 0
  int off[8];
  bit_grid g, listed, settled; // black (after thinning: skeleton)
  std::vector<int32_t> border, cand;
  std::vector<int32_t> last, count; // per column
  std::vector<float> col, radii;
  std::vector<double> f, d, z;
  std::vector<int> v;

  int32_t at(int gx, int gy) const { return (gy - Y) * W + gx - X; }
  // The 3 x 3 window of bits around pixel i, row by row.
  int window(int32_t i) const {
    return g.three(i - W - 1) | g.three(i - 1) << 3 | g.three(i + W - 1) << 6;
  }
  void start(const region_s &rg) {
    W = rg.x1 - rg.x0 + 2;
    X = rg.x0 - 1;
    Y = rg.y0 - 1;
    size_t need = (size_t)W * (rg.y1 - rg.y0 + 2);
    for (bit_grid *b : {&g, &listed, &settled})
      if (b->size() < need) b->reset(need);
    for (int k = 0; k < 8; k++) off[k] = RDX[k] + RDY[k] * W;
    for (int32_t j = 0; j < rg.n; j++) {
      const run_s &r = rg.r[rg.run[j]];
      g.set_range(at(r.x0, r.gy), at(r.x1, r.gy));
    }
  }
  void finish(const region_s &rg) {
    for (int32_t j = 0; j < rg.n; j++) {
      const run_s &r = rg.r[rg.run[j]];
      for (bit_grid *b : {&g, &listed, &settled})
        std::fill(b->w.data() + (at(r.x0, r.gy) >> 6), b->w.data() + ((at(r.x1, r.gy) + 63) >> 6),
                  0);
    }
  }
};

// Samples of a run (its pixels and its white ends) up to which distances
// are found directly rather than by the envelope.
constexpr int SHORT_RUN = 32;

// The squared distance to the nearest white pixel of every skeleton pixel
// of a region, with its grid index, in scan order, in work proportional to
// its black pixels: first for every black pixel along its column by
// counting from the nearest white above and below, then along the row's
// black runs that hold skeleton pixels, which their two white ends bound
// (no sample beyond a white one can be nearer than it).
void distance_transform(const region_s &rg, int grid_w, region_scratch &sc,
                        std::vector<std::pair<int32_t, float>> &out) {
  int32_t npx = 0;
  for (int32_t j = 0; j < rg.n; j++) npx += rg.r[rg.run[j]].x1 - rg.r[rg.run[j]].x0;
  sc.col.resize(npx);
  if ((int)sc.last.size() < grid_w) sc.last.resize(grid_w), sc.count.resize(grid_w);
  // Top down, then bottom up.
  std::fill(sc.last.begin() + rg.x0, sc.last.begin() + rg.x1, -2);
  for (int32_t j = 0, p = 0; j < rg.n; j++) {
    const run_s &r = rg.r[rg.run[j]];
    for (int x = r.x0; x < r.x1; x++, p++) {
      sc.count[x] = sc.last[x] == r.gy - 1 ? sc.count[x] + 1 : 1;
      sc.last[x] = r.gy;
      sc.col[p] = (float)sc.count[x];
    }
  }
  std::fill(sc.last.begin() + rg.x0, sc.last.begin() + rg.x1, -2);
  for (int32_t j = rg.n - 1, p = npx; j >= 0; j--) {
    const run_s &r = rg.r[rg.run[j]];
    p -= r.x1 - r.x0;
    for (int x = r.x0; x < r.x1; x++) {
      sc.count[x] = sc.last[x] == r.gy + 1 ? sc.count[x] + 1 : 1;
      sc.last[x] = r.gy;
      float &c2 = sc.col[p + x - r.x0];
      double c = std::min((double)c2, (double)sc.count[x]);
      c2 = (float)(c * c);
    }
  }
  for (int32_t j = 0, p = 0; j < rg.n; j++) {
    const run_s &r = rg.r[rg.run[j]];
    int32_t i0 = sc.at(r.x0, r.gy);
    int base = p;
    p += r.x1 - r.x0;
    bool any = false;
    for (int x = r.x0; x < r.x1 && !any; x++) any = sc.g[i0 + x - r.x0];
    if (!any) continue;
    // The run is x0 .. x1 - 1, white at x0 - 1 and x1.
    int n = r.x1 - r.x0 + 2;
    if (n <= SHORT_RUN) {
      // Short runs hold a skeleton pixel or two: each one's nearest sample
      // directly (the same exact minimum the envelope gives).
      for (int x = r.x0; x < r.x1; x++) {
        if (!sc.g[i0 + x - r.x0]) continue;
        double best =
            std::min((double)(x - r.x0 + 1) * (x - r.x0 + 1), (double)(r.x1 - x) * (r.x1 - x));
        for (int q = r.x0; q < r.x1; q++)
          best = std::min(best, (double)(x - q) * (x - q) + sc.col[base + q - r.x0]);
        out.push_back({r.gy * grid_w + x, (float)best});
      }
      continue;
    }
    if ((int)sc.f.size() < n) {
      sc.f.resize(n);
      sc.d.resize(n);
      sc.z.resize(n + 1);
      sc.v.resize(n);
    }
    double *f = sc.f.data();
    f[0] = f[n - 1] = 0;
    for (int q = 1; q < n - 1; q++) f[q] = sc.col[base + q - 1];
    edt_1d(f, n, sc.v, sc.z, sc.d);
    for (int x = r.x0; x < r.x1; x++)
      if (sc.g[i0 + x - r.x0]) out.push_back({r.gy * grid_w + x, (float)f[x - r.x0 + 1]});
  }
}

// Thinning of a region to a one-pixel skeleton that keeps the topology and
// the line ends.  Each sub-pass removes, one after the other, the simple
// non-end pixels of the border facing one side, so that the skeleton stays
// in the middle.  A pixel's window holds only its region and white, so
// regions thin alone.  Listed: in the border list; settled: not removable
// when last tried, with no neighbour removed since, so not removable now;
// nothing more can change once every listed pixel is settled.
void thin(const region_s &rg, region_scratch &sc) {
  const simple_table &st = simple_pixels();
  bit_grid &g = sc.g, &listed = sc.listed, &settled = sc.settled;
  const int *off = sc.off;
  const int W = sc.W;
  std::vector<int32_t> &border = sc.border, &cand = sc.cand;
  border.clear();
  size_t unsettled = 0;
  auto list = [&](int32_t i) {
    border.push_back(i);
    listed.set(i);
    unsettled++;
  };
  const int side[4] = {off[2], off[6], off[0], off[4]};
  for (int32_t j = 0; j < rg.n; j++) {
    const run_s &r = rg.r[rg.run[j]];
    for (int32_t i = sc.at(r.x0, r.gy), e = sc.at(r.x1, r.gy); i < e; i++)
      if (!g[i + 1] || !g[i - 1] || !g[i + W] || !g[i - W]) list(i);
  }
  while (unsettled) {
    for (int s = 0; s < 4 && unsettled; s++) {
      cand.resize(border.size());
      size_t nc = 0;
      for (int32_t i : border) {
        cand[nc] = i;
        nc += g[i] & ~g[i + side[s]];
      }
      for (size_t c = 0; c < nc; c++) {
        int32_t i = cand[c];
        if (settled[i]) continue;
        unsettled--;
        if (!st.removable[sc.window(i)]) {
          settled.set(i);
          continue;
        }
        g.clear(i);
        for (int k = 0; k < 8; k++) {
          int32_t j = i + off[k];
          if (settled[j]) settled.clear(j), unsettled++;
        }
        for (int k = 0; k < 8; k += 2) {
          int32_t j = i + off[k];
          if (g[j] && !listed[j]) list(j);
        }
      }
    }
    size_t n = 0;
    for (int32_t i : border) {
      border[n] = i;
      n += g[i];
    }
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
  int32_t px = -1; // its first pixel
  int deg = 0;
  int parent = -1; // merged into this node
  bool junction = false;
  bool crossing = false; // junctions joined along a shallow crossing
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
  dpoint_t start_fix{0, 0}, end_fix{0, 0}; // fixed end points (on a line met); skeleton ends
  int start_kind = 0, end_kind = 0;        // 0 none, 1 free end (extend), 2 fixed point
  double r = 1;                            // local half-width from the distances
  int dot = -1;                            // a dot's component
  dpoint_t dot_c{0, 0};                    // and, drawn as a small loop, its centre,
  double dot_rho = 0, dot_w = 0;           // radius and width
};

double path_length(const grid_s &gr, const std::vector<int32_t> &px) {
  double len = 0;
  for (size_t k = 1; k < px.size(); k++) len += dist(gr.centre(px[k - 1]), gr.centre(px[k]));
  return len;
}

int find_node(std::vector<node_s> &nodes, int n) {
  int root = n;
  while (nodes[root].parent >= 0) root = nodes[root].parent;
  while (nodes[n].parent >= 0) { // the path straight to its root, for the next look-up
    int up = nodes[n].parent;
    nodes[n].parent = root;
    n = up;
  }
  return root;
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

// The parabola r = c0 + c2 u^2 fitted by least squares to the offsets r of
// pts[i..j] from the line (ctr, dir) (left of it), u along the line from -1
// to 1 over their span: c0, c2, the span and the largest |r|; false when
// the points span nothing.
struct parabola_s {
  double c0 = 0, c2 = 0, span = 0, worst = 0;
};
bool fit_parabola(const std::vector<dpoint_t> &pts, int i, int j, bool closed, dpoint_t ctr,
                  dpoint_t dir, parabola_s *f) {
  int n = (int)pts.size();
  double tmin = 1e300, tmax = -1e300;
  for (int q = i; q <= j; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    double t = (p.x - ctr.x) * dir.x + (p.y - ctr.y) * dir.y;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
    f->worst = std::max(f->worst, std::fabs((p.y - ctr.y) * dir.x - (p.x - ctr.x) * dir.y));
  }
  f->span = tmax - tmin;
  double mid = (tmin + tmax) / 2, half = (tmax - tmin) / 2;
  if (!(half > 0)) return false;
  double s0 = 0, s2 = 0, s4 = 0, r0 = 0, r2 = 0;
  for (int q = i; q <= j; q++) {
    const dpoint_t &p = pts[closed ? mod(q, n) : q];
    double dx = p.x - ctr.x, dy = p.y - ctr.y;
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
  if (det == 0) return false;
  f->c0 = (r0 * s4 - r2 * s2) / det;
  f->c2 = (r2 * s0 - r0 * s2) / det;
  return true;
}

// Moves an edge's least-squares line to the tangent of its points that is
// parallel to it: the apex c0 of the parabola fitted to their offsets.
// Edges that touch the curve are what the smoothing stage expects (the
// outline polygons hug the pixel edges so), and chords would pull every
// curve inwards.
void tangent_shift(const std::vector<dpoint_t> &pts, int i, int j, bool closed, dpoint_t *ctr,
                   dpoint_t dir) {
  parabola_s f;
  if (j - i < 4 || !fit_parabola(pts, i, j, closed, *ctr, dir, &f) || !(f.span > 2)) return;
  ctr->x += -dir.y * f.c0;
  ctr->y += dir.x * f.c0;
}

// What one edge of the stroke polygon may hold, in pixels: its points'
// scatter about their line (the pixel rows step the middle points by up to
// a pixel) and its bend.
constexpr double POLY_NOISE = 1.0;
constexpr double POLY_BEND = 0.3;

// Whether the points a..b (b may pass the end of a closed stroke) are one
// edge: within noise of their least-squares line, and bending away from it
// by no more than bend (the apex offset of the parabola r = c0 + c2 u^2
// fitted to their offsets r, u along the line from -1 to 1).  The pixel rows
// step a line's middle points by up to a pixel, which a chord between two
// of them does not fit and their line does; a curve bends.
bool one_edge(const std::vector<dpoint_t> &pts, int a, int b, bool closed, double noise,
              double bend) {
  if (b - a < 2) return true;
  dpoint_t c, d;
  ls_line(pts, a, b, &c, &d, closed);
  parabola_s f;
  bool fitted = fit_parabola(pts, a, b, closed, c, d, &f);
  return f.worst <= noise && (!fitted || std::fabs(f.c2) <= bend);
}

// The polygon's vertices among the points: the points that must be vertices
// (the ends, a closed stroke's point furthest from its start, the fixed
// corners), and between them, as long as a stretch is not one edge, the
// point furthest from its chord.
std::vector<int> polygon_vertices(const std::vector<dpoint_t> &pts,
                                  const std::vector<uint8_t> &fixed, bool closed, double noise,
                                  double bend) {
  int n = (int)pts.size();
  int last = closed ? n : n - 1;
  std::vector<uint8_t> keep((size_t)n + 1, 0);
  keep[0] = keep[last] = 1;
  for (int k = 0; k < n; k++) keep[k] |= fixed[k];
  if (closed) {
    int far = 0;
    double best = -1;
    for (int k = 1; k < n; k++)
      if (dist(pts[0], pts[k]) > best) best = dist(pts[0], pts[k]), far = k;
    keep[far] = 1;
  }
  auto at = [&](int q) { return pts[q < n ? q : q - n]; };
  std::vector<std::pair<int, int>> todo;
  for (int k = 0, prev = 0; k <= last; k++)
    if (keep[k] && k > prev) todo.push_back({prev, k}), prev = k;
  while (!todo.empty()) {
    auto [a, b] = todo.back();
    todo.pop_back();
    if (one_edge(pts, a, b, closed, noise, bend)) continue;
    double best = -1;
    int bi = a + 1;
    double l = dist(at(a), at(b));
    for (int k = a + 1; k < b; k++) {
      double dk = l > 0 ? std::fabs(area(at(a), at(b), at(k))) / l : dist(at(a), at(k));
      if (dk > best) best = dk, bi = k;
    }
    keep[bi] = 1;
    todo.push_back({a, bi});
    todo.push_back({bi, b});
  }
  std::vector<int> idx;
  for (int k = 0; k < n; k++)
    if (keep[k]) idx.push_back(k);
  return idx;
}

// The polygon of a stroke's points, each vertex where the least-squares
// lines of its two edges meet when that is within reach (a corner's tip,
// which the middle points round off, lies up to half the width away).
std::vector<dpoint_t> stroke_polygon(const std::vector<dpoint_t> &pts,
                                     const std::vector<uint8_t> &fixed, bool closed, double reach) {
  int n = (int)pts.size();
  std::vector<int> idx = polygon_vertices(pts, fixed, closed, POLY_NOISE, POLY_BEND);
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
// it.  Where the parabola over WIDE_SMOOTH points either side lies within
// WIDE_AGREE px of the one over k, the line is smooth that far and the wider
// one is taken: a large circle's flat top steps once in 40 pixels.
constexpr int WIDE_SMOOTH = 20;
constexpr double WIDE_AGREE = 0.2;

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
  auto fit = [&](int i, int h) {
    // Savitzky-Golay weights of a quadratic over 2h + 1 points, at the middle.
    double H = h, norm = (2 * H + 1) * (4 * H * H + 4 * H - 3);
    double x = 0, y = 0;
    for (int j = -h; j <= h; j++) {
      double wgt = (3 * (3 * H * H + 3 * H - 1) - 15.0 * j * j) / norm;
      const dpoint_t &a = p[closed ? mod(i + j, n) : i + j];
      x += wgt * a.x;
      y += wgt * a.y;
    }
    return dpoint_t{x, y};
  };
  for (int i = 0; i < n; i++) {
    int lim = std::min(before[i], after[i]);
    if (closed) lim = std::min(lim, (n - 1) / 2);
    int h = std::min(k, lim);
    if (h == 0) {
      q[i] = p[i];
      continue;
    }
    q[i] = fit(i, h);
    int hb = std::min(WIDE_SMOOTH, lim);
    if (hb > h) {
      dpoint_t w = fit(i, hb);
      if (dist(w, q[i]) < WIDE_AGREE) q[i] = w;
    }
  }
  p.swap(q);
}

// The perfect matching of n ends (n even) with the largest sum of scores,
// where score[a * n + b] is that of pairing a with b and a negative one
// allows no pair, in mate: the sum, or -1 (mate unchanged) when there is
// none.  All matchings are tried, in order (ties to the first).
double best_matching(const std::vector<double> &score, size_t n, std::vector<int> &mate) {
  std::vector<int> cur(n, -1), best;
  double top = -1;
  auto go = [&](auto &&self, double sum) -> void {
    size_t a = 0;
    while (a < n && cur[a] >= 0) a++;
    if (a == n) {
      if (sum > top) top = sum, best = cur;
      return;
    }
    for (size_t b = a + 1; b < n; b++) {
      if (cur[b] >= 0 || score[a * n + b] < 0) continue;
      cur[a] = (int)b, cur[b] = (int)a;
      self(self, sum + score[a * n + b]);
      cur[a] = cur[b] = -1;
    }
  };
  go(go, 0);
  if (top >= 0) mate = best;
  return top;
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
constexpr double SMOOTH_R = 1.5;       // the middle points are smoothed over this (6 to 12 points)
constexpr double SPUR_R = 1.6;         // an end edge shorter than this (+1 px) is a spur
constexpr double MERGE_R = 1.8;        // junctions closer than this are one
constexpr double PAIR_COS = 0.55;      // edges pair when they continue within ~57 degrees
constexpr double BEND_COS = 0.3;       // the last two ends pair when they turn by less than 72
constexpr double DOT_AREA = 1.5;       // a region this near a disc is a dot
constexpr double BRIDGE_COS = 0.5;     // a gap's lines run on across it within 60 degrees
constexpr double ARM_BASE = 6;         // an edge's direction is fitted over this (px)
constexpr double ARM_R = 3;            // or this many half-widths beyond a node
constexpr double CROSS_R = 12;         // junctions this close may be one long crossing
constexpr size_t MAX_PAIRED_ENDS = 32; // ends of a node beyond which none pair
constexpr size_t MAX_MATCHED = 8;      // ends of a node up to which all pairings are tried
constexpr double STUB_COS = 0.94;      // a short end edge continuing another within ~20 degrees
constexpr double CORNER_COS = -0.5;    // a junction's two edges that turn by 60 degrees or more
constexpr double END_SWAY = 0.6;       // px a free end's extension may bend aside

struct tracer {
  const lumaric_param_t *param;
  lumaric_centerline_param_t cp;
  grid_s gr;
  int w = 0, h = 0;
  std::vector<int64_t> area;   // pixels per component
  std::vector<dpoint_t> sum;   // and the sums of their centres
  std::vector<uint8_t> filled; // the component stays an outline
  bool any_filled = false;
  std::vector<int32_t> skel_px; // the skeleton's pixels in scan order
  std::vector<int32_t> sk_comp; // their components
  std::vector<float> sk_d2;     // their squared distances to white
  std::vector<float> radius90;  // per component, see classify (-1 none)
  std::vector<node_s> nodes;
  pixel_map<int32_t> node_of; // node of a skeleton pixel, -1 chain, -2 visited chain
  std::vector<edge_s> edges;
  std::vector<stroke_plan> plans;
  std::vector<uint8_t> has_corner; // a junction left with two edges that turn sharply
  std::vector<dpoint_t> corner;    // there: where the two lines meet

  tracer() { node_of.on = &gr.g; }

  // The bitmap's black runs and their 8-connected components, labelled in
  // scan order; small ones are dropped.  The grid's bits are set from the
  // runs that stay.
  void make_runs(const lumaric_bitmap_t *bm, runs_s &rs) {
    gr.W = w + 2;
    gr.H = h + 2;
    const int W = gr.W;
    rs.at.assign(gr.H + 1, 0);
    for (int y = 0; y < h; y++) {
      const lumaric_word *row = bm_scanline(bm, y);
      for (int x = find_pixel(row, 0, w, false); x < w; x = find_pixel(row, x, w, false)) {
        int e = find_pixel(row, x, w, true);
        rs.r.push_back({x + 1, e + 1, y + 1});
        x = e;
      }
      rs.at[y + 2] = (int32_t)rs.r.size();
    }
    rs.at[h + 2] = (int32_t)rs.r.size();
    // Runs of neighbouring rows that overlap or touch at a corner join.
    const int32_t nr = (int32_t)rs.r.size();
    std::vector<int32_t> parent(nr);
    for (int32_t k = 0; k < nr; k++) parent[k] = k;
    auto find = [&](int32_t a) {
      while (parent[a] != a) a = parent[a] = parent[parent[a]];
      return a;
    };
    for (int gy = 2; gy < gr.H - 1; gy++) {
      int32_t p = rs.at[gy - 1], pe = rs.at[gy];
      for (int32_t c = rs.at[gy]; c < rs.at[gy + 1]; c++) {
        while (p < pe && rs.r[p].x1 < rs.r[c].x0) p++;
        for (int32_t q = p; q < pe && rs.r[q].x0 <= rs.r[c].x1; q++) {
          int32_t ra = find(q), rb = find(c);
          if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
        }
      }
    }
    // A component's root is its first run.
    rs.comp.resize(nr);
    for (int32_t k = 0; k < nr; k++) {
      int32_t root = find(k);
      if (root == k) {
        rs.comp[k] = (int32_t)area.size();
        area.push_back(0);
        sum.push_back({0, 0});
      } else {
        rs.comp[k] = rs.comp[root];
      }
      const run_s &r = rs.r[k];
      double len = r.x1 - r.x0;
      area[rs.comp[k]] += r.x1 - r.x0;
      sum[rs.comp[k]].x += len * ((r.x0 + r.x1 - 1) / 2.0 - 0.5);
      sum[rs.comp[k]].y += len * (r.gy - 0.5);
    }
    int32_t kept = 0;
    for (int gy = 0; gy < gr.H; gy++) {
      int32_t a = rs.at[gy], b = rs.at[gy + 1];
      rs.at[gy] = kept;
      for (int32_t k = a; k < b; k++) {
        if (area[rs.comp[k]] <= param->turdsize) continue;
        rs.r[kept] = rs.r[k];
        rs.comp[kept++] = rs.comp[k];
      }
    }
    rs.at[gr.H] = kept;
    rs.r.resize(kept);
    rs.comp.resize(kept);
    gr.black.reset((size_t)W * gr.H);
    for (int gy = 1; gy < gr.H - 1; gy++)
      for (int32_t k = rs.at[gy]; k < rs.at[gy + 1]; k++)
        gr.black.set_range((size_t)gy * W + rs.r[k].x0, (size_t)gy * W + rs.r[k].x1);
    for (int k = 0; k < 8; k++) gr.off[k] = RDX[k] + RDY[k] * W;
  }

  // Stages 1 and 2 region by region on the threads: the skeleton, and the
  // components and squared distances of its pixels in scan order, which
  // classify takes.
  void skeleton(const runs_s &rs) {
    int nc = (int)area.size();
    std::vector<int32_t> start(nc + 1, 0), order(rs.r.size());
    for (int32_t c : rs.comp) start[c + 1]++;
    for (int c = 0; c < nc; c++) start[c + 1] += start[c];
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < rs.r.size(); k++) order[fill[rs.comp[k]]++] = (int32_t)k;
    std::vector<std::vector<std::pair<int32_t, float>>> found(nc);
    int workers = thread_count(param->threads);
    std::vector<region_s> regions(nc);
    for (int c = 0; c < nc; c++) {
      region_s &rg = regions[c];
      rg = {rs.r.data(), &order[start[c]], start[c + 1] - start[c], gr.W, 0, gr.H, 0};
      for (int32_t j = 0; j < rg.n; j++) {
        const run_s &r = rs.r[rg.run[j]];
        rg.x0 = std::min(rg.x0, r.x0);
        rg.x1 = std::max(rg.x1, r.x1);
        rg.y0 = std::min(rg.y0, r.gy);
        rg.y1 = std::max(rg.y1, r.gy + 1);
      }
    }
    // The workers' arrays, charged to the memory budget before they are
    // made and given back as this returns: each holds what the region with
    // most of those it took needs, the three bit planes of its box, a
    // column distance and two border places a pixel, and two counts a grid
    // column.
    const size_t held = budget_most_held(workers, nc, [&](int c) {
      const region_s &rg = regions[c];
      const size_t box = rg.n ? (size_t)(rg.x1 - rg.x0 + 2) * (rg.y1 - rg.y0 + 2) : 0;
      return 3 * box / 8 + (size_t)area[c] * 12 + (size_t)gr.W * 8;
    });
    if (!budget_reserve(held)) throw std::bad_alloc();
    std::vector<region_scratch> scratch(std::min(std::max(nc, 1), workers));
    std::vector<uint8_t> failed(nc, 0);
    radius90.assign(nc, -1);
    run_items(nc, workers, [&](int c, int wk) {
      if (start[c] == start[c + 1]) return;
      const region_s &rg = regions[c];
      region_scratch &sc = scratch[wk];
      try {
        sc.start(rg);
        thin(rg, sc);
        distance_transform(rg, gr.W, sc, found[c]);
        std::vector<float> &r = sc.radii;
        r.clear();
        for (const auto &pd : found[c]) r.push_back(std::sqrt(pd.second));
        std::nth_element(r.begin(), r.begin() + r.size() * 9 / 10, r.end());
        if (!r.empty()) radius90[c] = r[r.size() * 9 / 10];
        sc.finish(rg);
      } catch (const std::bad_alloc &) {
        failed[c] = 1;
        sc = region_scratch();
      }
    });
    for (uint8_t f : failed)
      if (f) throw std::bad_alloc();
    gr.g.reset(gr.black.size());
    for (int c = 0; c < nc; c++)
      for (const auto &pd : found[c]) gr.g.set(pd.first);
    gr.g.index();
    sk_comp.assign(gr.g.count, 0);
    sk_d2.assign(gr.g.count, 0);
    for (int c = 0; c < nc; c++)
      for (const auto &pd : found[c]) {
        int32_t k = gr.g.rank(pd.first);
        sk_comp[k] = c;
        sk_d2[k] = pd.second;
      }
    budget_release(held);
  }

  // A component's width: twice the distance to white that nine in ten of
  // its skeleton pixels do not pass (radius90: a blob's skeleton runs out to
  // its edge, a line's junctions and corners are few), less the half pixel
  // each side of a pixel centre.  The largest stroke width defaults to three
  // times the median over all skeletons.  The distances of the skeleton
  // pixels that stay become the grid's.
  void classify() {
    int nc = (int)area.size();
    for (size_t k = 0; k < gr.g.w.size(); k++)
      for (uint64_t m = gr.g.w[k]; m; m &= m - 1)
        skel_px.push_back((int32_t)(k * 64 + __builtin_ctzll(m)));
    auto width_of = [](double r) { return std::max(1.0, 2 * r - 1); };
    double maxw = cp.max_stroke_width;
    if (!(maxw > 0)) {
      std::vector<float> all(sk_d2.size());
      for (size_t k = 0; k < sk_d2.size(); k++) all[k] = std::sqrt(sk_d2[k]);
      std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
      maxw = 3 * (all.empty() ? 1.0 : width_of(all[all.size() / 2]));
    }
    filled.assign(nc, 0);
    for (int c = 0; c < nc; c++) filled[c] = radius90[c] >= 0 && width_of(radius90[c]) > maxw;
    size_t kept = 0;
    for (size_t k = 0; k < skel_px.size(); k++) {
      if (filled[sk_comp[k]]) {
        gr.g.clear(skel_px[k]);
        any_filled = true;
      } else {
        sk_d2[kept] = sk_d2[k];
        sk_comp[kept] = sk_comp[k];
        skel_px[kept++] = skel_px[k];
      }
    }
    skel_px.resize(kept);
    sk_d2.resize(kept);
    sk_comp.resize(kept);
    gr.g.index();
    gr.d2.v = std::move(sk_d2);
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
      nd.px = i;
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

  // Whether a short end edge at junction jn is a line's real end beyond the
  // junction (a stem running on past the curve that joins it, as in a 'u'):
  // it continues exactly one of the junction's other edges within STUB_COS
  // and no other nearly (a sharp corner's tip continues both of its arms,
  // a bump's spur none), and the black reaches on beyond its end by more
  // than the junction's own half-width.
  // ends[jn] lists the ends (2 e + side) of the edges at jn.
  bool is_stub(const edge_s &e, int jn, const std::vector<int> &ends) const {
    if (ends.size() > MAX_PAIRED_ENDS) return false; // nothing continues there
    const node_s &nd = nodes[jn];
    int side = e.b == jn;
    dpoint_t d = leave_dir(e, side, nd);
    int straight = 0, near = 0;
    for (int end : ends) {
      const edge_s &o = edges[end / 2];
      if (&o == &e || !o.alive) continue;
      dpoint_t od = leave_dir(o, end & 1, nd);
      double c = -(d.x * od.x + d.y * od.y);
      straight += c > STUB_COS;
      near += c > PAIR_COS;
    }
    if (straight != 1 || near != 1) return false;
    dpoint_t tip = gr.centre(side ? e.px.front() : e.px.back());
    double beyond = ray_exit(gr, tip, d, 4 * nd.r + 4);
    return beyond >= 0 && dist(nd.c, tip) + beyond > 1.5 * nd.r;
  }

  // Two nodes as one: the centre of both, the region covering both.
  static node_s merged(const node_s &na, const node_s &nb) {
    node_s m = na;
    double wa = na.npix, wb = nb.npix;
    m.c = {(na.c.x * wa + nb.c.x * wb) / (wa + wb), (na.c.y * wa + nb.c.y * wb) / (wa + wb)};
    m.ext = std::max(dist(m.c, na.c) + na.ext, dist(m.c, nb.c) + nb.ext);
    m.r = std::max(na.r, nb.r);
    m.npix += nb.npix;
    m.crossing = na.crossing || nb.crossing;
    return m;
  }

  // Where two lines cross at a shallow angle, the region where they overlap
  // is long and thins to two forks and a bridge between them, longer than
  // the width.  Two junctions joined by a bridge shorter than CROSS_R local
  // widths are merged into one when, taken as one, all their ends pair (but
  // one of an odd number), and more than apart (where each fork pairs one
  // of its lines with the bridge, and the other line ends there): the ends
  // then pair by the directions of the lines beyond the region, and each
  // line passes through.  One pass in edge order; true when any merged.
  bool join_crossings() {
    count_degrees();
    std::vector<std::vector<int>> at(nodes.size());
    for (size_t k = 0; k < edges.size(); k++) {
      const edge_s &e = edges[k];
      if (!e.alive || e.a < 0) continue;
      at[e.a].push_back(2 * (int)k);
      at[e.b].push_back(2 * (int)k + 1);
    }
    std::vector<int> mate, ends;
    auto unpaired = [&](const node_s &nd, const std::vector<int> &en) {
      pair_ends(nd, en, mate);
      return (int)std::count(mate.begin(), mate.end(), -1);
    };
    bool any = false;
    for (size_t k = 0; k < edges.size(); k++) {
      edge_s &e = edges[k];
      if (!e.alive || e.a < 0) continue;
      int a = find_node(nodes, e.a), b = find_node(nodes, e.b);
      // More ends than pair at one node (a tangle of noise) never all pair.
      if (a == b || at[a].size() < 3 || at[b].size() < 3 ||
          at[a].size() + at[b].size() > MAX_PAIRED_ENDS + 2)
        continue;
      if (e.len >= CROSS_R * std::max(nodes[a].r, nodes[b].r) + 2) continue;
      // The ends of both but the bridge's; another edge between the two
      // (a hole in the region) keeps them apart.
      ends.clear();
      bool parallel = false;
      for (int n : {a, b})
        for (int end : at[n]) {
          if (end / 2 == (int)k) continue;
          const edge_s &o = edges[end / 2];
          parallel = parallel || find_node(nodes, o.a) + find_node(nodes, o.b) == a + b;
          ends.push_back(end);
        }
      if (parallel) continue;
      node_s m = merged(nodes[a], nodes[b]);
      m.crossing = true;
      int left = unpaired(m, ends);
      if (left > (int)(ends.size() & 1) ||
          left >= unpaired(nodes[a], at[a]) + unpaired(nodes[b], at[b]))
        continue;
      e.alive = false;
      nodes[a] = m;
      nodes[b].parent = a;
      at[a] = ends;
      at[b].clear();
      any = true;
    }
    if (any)
      for (auto &e : edges)
        if (e.a >= 0) e.a = find_node(nodes, e.a), e.b = find_node(nodes, e.b);
    return any;
  }

  // Spurs and short self-loops go, junctions joined by a short bridge merge;
  // once that is done, the forks of shallow crossings join (one pass), and
  // what that leaves is pruned and merged again.
  void simplify_graph() {
    bool joined = false;
    for (bool changed = true; changed;) {
      changed = false;
      count_degrees();
      std::vector<std::vector<int>> at(nodes.size());
      for (size_t k = 0; k < edges.size(); k++) {
        if (!edges[k].alive || edges[k].a < 0 || edges[k].a == edges[k].b) continue;
        at[edges[k].a].push_back(2 * (int)k);
        at[edges[k].b].push_back(2 * (int)k + 1);
      }
      for (auto &e : edges) {
        if (!e.alive || e.a < 0) continue;
        const node_s &na = nodes[e.a], &nb = nodes[e.b];
        if (e.a == e.b) {
          if (e.len < 3 * na.r + 2) e.alive = false, changed = true;
          continue;
        }
        int jn = na.deg == 1 && nb.deg >= 3 ? e.b : nb.deg == 1 && na.deg >= 3 ? e.a : -1;
        if (jn >= 0 && e.len < SPUR_R * nodes[jn].r + 1 && !is_stub(e, jn, at[jn])) {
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
        na = merged(na, nb);
        nb.parent = ra;
      }
      if (!changed && !joined) {
        joined = true;
        changed = join_crossings();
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
    dpoint_t p, d;
    arm_line(e, side, nd, &p, &d);
    return d;
  }

  // Where an edge's line starts beyond a node, and the direction it leaves
  // in.
  void arm_line(const edge_s &e, int side, const node_s &nd, dpoint_t *p, dpoint_t *d) const {
    double s0 = std::min(reach(nd), e.len / 2);
    double s1 = std::min(s0 + std::max(3.0, 2 * nd.r), e.len);
    if (nd.crossing) s1 = std::min(s0 + std::max(ARM_BASE, ARM_R * nd.r), e.len);
    *p = along(e, side, s0);
    dpoint_t q = along(e, side, s1);
    *d = unit_vec(*p, q);
    if (!nd.crossing) return;
    // Through a crossing, the least-squares line of the pixels between,
    // oriented away.
    std::vector<dpoint_t> pts{*p};
    size_t n = e.px.size();
    double acc = 0;
    for (size_t k = 1; k < n; k++) {
      dpoint_t a = gr.centre(e.px[side ? n - k : k - 1]), b = gr.centre(e.px[side ? n - 1 - k : k]);
      acc += dist(a, b);
      if (acc >= s1) break;
      if (acc > s0) pts.push_back(b);
    }
    pts.push_back(q);
    if (pts.size() < 3) return;
    dpoint_t c, u;
    ls_line(pts, 0, (int)pts.size() - 1, &c, &u, false);
    if (u.x * d->x + u.y * d->y < 0) u = {-u.x, -u.y};
    if (u.x != 0 || u.y != 0) *d = u;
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

  // The ends (2 e + side) at a node that continue each other: mate[k] is
  // the index of the end that end k pairs with, or -1.  Two ends continue
  // when the line turns by less than PAIR_COS from one to the other and,
  // through a long crossing, bends alike on both sides of the chord between
  // them (the one line's tangent passes the other's within the half-width
  // and a pixel): an arc or a straight line passes through, two parallel
  // lines side by side (stems on either side of a line) do not.  The best
  // pair still free is taken first (ties to the first in order), and two
  // ends left of an even number pair when they turn by less than BEND_COS:
  // a tight curve that touches another line bends within the junction; an
  // even number may rather pair all (see below).  A
  // node of more ends than a drawn junction has (a tangle of noise merged
  // into one) pairs none: its lines end there.  Returns the first end of
  // the best pair, or -1 when none pairs.
  int pair_ends(const node_s &nd, const std::vector<int> &ends, std::vector<int> &mate) const {
    size_t n = ends.size();
    mate.assign(n, -1);
    if (n < 3 || n > MAX_PAIRED_ENDS) return -1;
    std::vector<dpoint_t> at(n), dir(n);
    for (size_t k = 0; k < n; k++) arm_line(edges[ends[k] / 2], ends[k] & 1, nd, &at[k], &dir[k]);
    struct pair_s {
      double s;
      int a, b;
    };
    std::vector<pair_s> pairs;
    for (size_t a = 0; a < n; a++)
      for (size_t b = a + 1; b < n; b++) {
        double s = -(dir[a].x * dir[b].x + dir[a].y * dir[b].y);
        if (s <= BEND_COS) continue;
        // The turns into the chord and out of it, as (cos, sin).
        dpoint_t c = unit_vec(at[a], at[b]), in{-dir[a].x, -dir[a].y};
        double u0 = in.x * c.x + in.y * c.y, u1 = in.x * c.y - in.y * c.x;
        double v0 = c.x * dir[b].x + c.y * dir[b].y, v1 = c.x * dir[b].y - c.y * dir[b].x;
        // Half the chord times the sine of the difference of the turns is
        // about how far the one line passes the other by.
        double dc = dist(at[a], at[b]) / 2, sd = u1 * v0 - u0 * v1;
        if (nd.crossing && (u0 * v0 + u1 * v1 <= 0 || dc * std::fabs(sd) > nd.r + 1)) continue;
        pairs.push_back({s, (int)a, (int)b});
      }
    std::sort(pairs.begin(), pairs.end(), [](const pair_s &p, const pair_s &q) {
      if (p.s != q.s) return p.s > q.s;
      return p.a != q.a ? p.a < q.a : p.b < q.b;
    });
    int first = -1;
    size_t left = n;
    double worst = 2; // the least continuation of a pair made
    for (const pair_s &pr : pairs) {
      if (mate[pr.a] >= 0 || mate[pr.b] >= 0) continue;
      if (pr.s <= PAIR_COS && (left != 2 || n % 2)) continue;
      mate[pr.a] = pr.b;
      mate[pr.b] = pr.a;
      left -= 2;
      worst = std::min(worst, pr.s);
      if (first < 0) first = pr.a;
    }
    // An even number of ends (up to MAX_MATCHED) rather pairs all, with the
    // largest sum of continuation, when its sharpest turn is gentler than
    // the sharpest of those pairs: two curves that cross where they bend
    // pair so, where the straightest pair first leaves the other two a sharp
    // turn; a K's stem still runs straight through, its arms ending on it.
    if (n % 2 == 0 && n <= MAX_MATCHED) {
      std::vector<double> score(n * n, -1);
      for (const pair_s &pr : pairs)
        if (pr.s > PAIR_COS) score[pr.a * n + pr.b] = score[pr.b * n + pr.a] = pr.s;
      std::vector<int> all;
      if (best_matching(score, n, all) > 0) {
        double least = 2;
        for (size_t k = 0; k < n; k++) least = std::min(least, score[k * n + all[k]]);
        if (least > worst) {
          mate = all;
          for (const pair_s &pr : pairs)
            if (mate[pr.a] == pr.b) return pr.a;
        }
      }
    }
    return first;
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
      std::vector<int> mate;
      int first = pair_ends(nodes[n], ends, mate);
      for (size_t k = 0; k < ends.size(); k++)
        if (mate[k] >= 0) partner[ends[k]] = ends[mate[k]];
      if (first >= 0) {
        has_through[n] = 1;
        double s = reach(nodes[n]);
        int a = ends[first], b = ends[mate[first]];
        through[n] = {along(edges[a / 2], a & 1, s), along(edges[b / 2], b & 1, s)};
      }
    }
    std::vector<uint8_t> done(ne, 0);
    auto end_info = [&](int end, int &kind, dpoint_t &fix) {
      const edge_s &e = edges[end / 2];
      int n = end & 1 ? e.b : e.a;
      const node_s &nd = nodes[n];
      if (nd.deg <= 1) {
        kind = 1;
        fix = nd.c;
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
    // A line between two ends whose region is about round is a dot: its
    // area less than DOT_AREA times that of the disc of its largest
    // distance to white r (a dash as long as r is 1.6 times).
    for (stroke_plan &pl : plans) {
      if (pl.run.size() != 1 || pl.closed || pl.start_kind != 1 || pl.end_kind != 1) continue;
      const edge_s &e = edges[pl.run[0].e];
      float d2 = 0;
      for (int32_t p : e.px) d2 = std::max(d2, gr.d2[p]);
      int c = sk_comp[gr.g.rank(e.px[0])];
      if ((double)area[c] <= DOT_AREA * M_PI * d2) pl.dot = c;
    }
    // Isolated nodes: dots.
    for (size_t n = 0; n < nodes.size(); n++) {
      if (nodes[n].parent >= 0 || nodes[n].deg != 0 || nodes[n].npix == 0) continue;
      if (!at[n].empty()) continue;
      stroke_plan pl;
      pl.start_kind = pl.end_kind = 2;
      pl.start_fix = pl.end_fix = nodes[n].c;
      pl.r = nodes[n].r;
      pl.dot = sk_comp[gr.g.rank(nodes[n].px)];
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

  // The points inside a junction's region are not on the line, so a stroke
  // that passes through has a gap there, before pts[gaps[i]] (0 for the
  // start of a closed one); nor are the points next to it whose
  // cross-section (cross, -1 when not measured) is not the line's width wd
  // (the other lines' ink lies across them, the skeleton bends into the
  // junction), up to K of them either side, which go with the gap.  Each
  // gap is bridged, a point a pixel, by the cubic that leaves and enters it
  // along the least-squares lines of the K points either side (a straight
  // line stays straight, a curve goes on bending); where those lines do not
  // run on across the gap, it stays a chord.
  static void bridge_gaps(std::vector<dpoint_t> &pts, std::vector<uint8_t> &fixed,
                          std::vector<double> &cross, double wd, const std::vector<int> &gaps,
                          bool closed, double r) {
    const int K = std::max(8, (int)std::lround(2 * r));
    for (size_t gi = gaps.size(); gi-- > 0;) {
      int n = (int)pts.size(), g = gaps[gi];
      if (g == 0) {
        // Between a loop's last point and its first (the last gap done): the
        // loop is turned to start halfway round, as it may start anywhere.
        if (!closed || n < 2) continue;
        g = n - n / 2;
        std::rotate(pts.begin(), pts.begin() + n / 2, pts.end());
        std::rotate(fixed.begin(), fixed.begin() + n / 2, fixed.end());
        std::rotate(cross.begin(), cross.begin() + n / 2, cross.end());
      }
      auto off = [&](int k) { return !fixed[k] && !(cross[k] >= 0 && cross[k] <= 1.25 * wd + 1); };
      int a = g - 1, b = g;
      while (a > 0 && g - 1 - a < K && off(a)) a--;
      while (b < n - 1 && b - g < K && off(b)) b++;
      int k = std::min({K, a + 1, n - b});
      if (k < 3) continue;
      dpoint_t pa = pts[a], pb = pts[b], c, t0, t1;
      ls_line(pts, a - k + 1, a, &c, &t0, false);
      ls_line(pts, b, b + k - 1, &c, &t1, false);
      dpoint_t u = unit_vec(pa, pb);
      double L = dist(pa, pb);
      double a0 = t0.x * u.x + t0.y * u.y, a1 = t1.x * u.x + t1.y * u.y;
      if (a0 < 0) t0 = {-t0.x, -t0.y}, a0 = -a0;
      if (a1 < 0) t1 = {-t1.x, -t1.y}, a1 = -a1;
      if (L < 2 || a0 < BRIDGE_COS || a1 < BRIDGE_COS) continue;
      int m = (int)std::floor(L);
      std::vector<dpoint_t> fill;
      for (int j = 1; j < m; j++) {
        double t = (double)j / m, t2 = t * t, t3 = t2 * t;
        double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3,
               h11 = t3 - t2;
        fill.push_back({h00 * pa.x + h10 * L * t0.x + h01 * pb.x + h11 * L * t1.x,
                        h00 * pa.y + h10 * L * t0.y + h01 * pb.y + h11 * L * t1.y});
      }
      pts.erase(pts.begin() + a + 1, pts.begin() + b);
      pts.insert(pts.begin() + a + 1, fill.begin(), fill.end());
      fixed.erase(fixed.begin() + a + 1, fixed.begin() + b);
      fixed.insert(fixed.begin() + a + 1, fill.size(), 0);
      cross.erase(cross.begin() + a + 1, cross.begin() + b);
      cross.insert(cross.begin() + a + 1, fill.size(), wd);
    }
  }

  // The stroke's points in the middle of the line, and its width.
  // fixed: the corner points and fixed ends, which stay where they are.
  void stroke_points(const stroke_plan &pl, std::vector<dpoint_t> &pts, std::vector<uint8_t> &fixed,
                     double *width) const {
    std::vector<dpoint_t> raw;
    std::vector<double> rad;
    fixed.clear();
    auto inside = [&](int nd, dpoint_t c) {
      return nd >= 0 && (nodes[nd].deg >= 3 || has_corner[nd]) &&
             dist(c, nodes[nd].c) <= reach(nodes[nd]);
    };
    std::vector<int> gaps; // a junction passed through lies before raw[gaps[i]]
    for (const end_s &r : pl.run) {
      const edge_s &e = edges[r.e];
      int na = r.side ? e.b : e.a, nb = r.side ? e.a : e.b;
      if ((&r != &pl.run.front() || pl.closed) && na >= 0 && nodes[na].deg >= 3 && !has_corner[na])
        gaps.push_back((int)raw.size());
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
    std::vector<double> cross(n, -1);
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
        cross[k] = da + db;
      }
      pts.push_back(p);
    }
    double wd = median_of(widths);
    if (!(wd > 0)) wd = std::max(1.0, 2 * r - 1);
    *width = wd;
    bridge_gaps(pts, fixed, cross, wd, gaps, pl.closed, r);
    chain_corners(pts, fixed, r);
    smooth_points(pts, fixed, pl.closed, std::clamp((int)std::lround(SMOOTH_R * r), 6, 12));
    if (pl.closed) return;
    // The ends: fixed points, or free ends extended to the line's end less
    // half the width.
    auto extend = [&](bool at_end) {
      int m = (int)pts.size();
      if (m == 0) return;
      int trim = std::min((int)std::lround(r), m / 3);
      if (at_end) {
        pts.resize(m - trim);
        fixed.resize(m - trim);
      } else {
        pts.erase(pts.begin(), pts.begin() + trim);
        fixed.erase(fixed.begin(), fixed.begin() + trim);
      }
      m = (int)pts.size();
      int K = std::min(m - 1, std::max(3, (int)std::lround(2 * r)));
      auto back = [&](int k) { return at_end ? pts[m - 1 - k] : pts[k]; };
      dpoint_t last = back(0), prev = back(K);
      dpoint_t d = unit_vec(prev, last);
      if (d.x == 0 && d.y == 0) return;
      // The line goes on bending as it bends before the end: by bend per
      // pixel, from the turn between the two halves of the last 2 K points
      // (at most a quarter turn over four widths), starting from the
      // tangent at the end.
      int B = std::min(m - 1, 2 * K);
      dpoint_t far = back(B), mid = back(B / 2);
      dpoint_t d0 = unit_vec(far, mid), d1 = unit_vec(mid, last);
      double half = (dist(far, mid) + dist(mid, last)) / 2, bend = 0;
      if (B >= 8 && half > 0) {
        double lim = 0.25 / std::max(2.0, wd);
        bend = std::clamp(std::atan2(d0.x * d1.y - d0.y * d1.x, d0.x * d1.x + d0.y * d1.y) / half,
                          -lim, lim);
      }
      auto turn = [](dpoint_t v, double a) {
        dpoint_t q{v.x - a * v.y, v.y + a * v.x};
        double l = std::sqrt(q.x * q.x + q.y * q.y);
        return dpoint_t{q.x / l, q.y / l};
      };
      // As far as the skeleton's end and a width beyond (the points near a
      // junction the end edge leaves are not on the line), a pixel a step:
      // the length to where the line ends less half the width, or -1.
      double limit = dist(last, at_end ? pl.end_fix : pl.start_fix) + 2 * r + wd + 4;
      std::vector<dpoint_t> path, dirs;
      auto walk = [&](double b) {
        path = {last};
        dirs = {turn(d, b * dist(prev, last) / 2)};
        for (int k = 0; k < limit; k++) {
          double e = ray_exit(gr, path[k], dirs[k], 1.0);
          if (e >= 0) return k + e - wd / 2;
          path.push_back({path[k].x + dirs[k].x, path[k].y + dirs[k].y});
          dirs.push_back(turn(dirs[k], b));
        }
        return -1.0;
      };
      double u = walk(bend);
      // A bend that moves the end by less than a tenth of a pixel is the
      // points' scatter: the line runs straight on; one that would move it
      // by more than END_SWAY is held to that (a line that turns before its
      // end, as a drawn polyline does, runs straight after the turn).
      double sway = std::fabs(bend) * u * u / 2;
      if (u > 0 && sway < 0.1) u = walk(bend = 0);
      if (u > 0 && sway > END_SWAY) u = walk(bend *= END_SWAY / sway);
      if (u <= 0) return;
      auto on_path = [&](double at) {
        int k = std::min((int)std::floor(at), (int)path.size() - 1);
        return dpoint_t{path[k].x + (at - k) * dirs[k].x, path[k].y + (at - k) * dirs[k].y};
      };
      std::vector<dpoint_t> ext{on_path(u)}; // and halfway on a bend
      if (bend != 0) ext.insert(ext.begin(), on_path(u / 2));
      if (at_end) {
        pts.insert(pts.end(), ext.begin(), ext.end());
        fixed.insert(fixed.end(), ext.size(), 0);
      } else {
        pts.insert(pts.begin(), ext.rbegin(), ext.rend());
        fixed.insert(fixed.begin(), ext.size(), 0);
      }
    };
    if (pl.start_kind == 1) extend(false);
    if (pl.end_kind == 1) extend(true);
    if (pl.start_kind == 2) pts.insert(pts.begin(), pl.start_fix), fixed.insert(fixed.begin(), 1);
    if (pl.end_kind == 2) pts.push_back(pl.end_fix), fixed.push_back(1);
  }

  // A dot wider than the pen is the pen drawn round a small loop: a dot's
  // region (its skeleton a point, or a line about as long as it is wide)
  // of area A is the loop of radius sqrt(A / pi) less half the pen's width
  // (the given width, or the median of the other strokes'), centred on the
  // region's centroid, when that is a pixel or more; else it stays a point
  // or a short line as wide as the dot.
  void plan_dots(const std::vector<path_t *> &strokes) {
    std::vector<double> widths;
    for (size_t i = 0; i < plans.size(); i++)
      if (plans[i].dot < 0 && strokes[i]) widths.push_back(strokes[i]->stroke_width);
    double pen = cp.stroke_width > 0 ? cp.stroke_width : median_of(widths);
    if (!(pen > 0)) return;
    for (stroke_plan &pl : plans) {
      if (pl.dot < 0) continue;
      double rho = std::sqrt(area[pl.dot] / M_PI) - pen / 2;
      if (!(rho >= 1)) continue;
      pl.dot_rho = rho;
      pl.dot_w = pen;
      pl.dot_c = {sum[pl.dot].x / area[pl.dot], sum[pl.dot].y / area[pl.dot]};
    }
  }

  // One stroke, fitted: a new path, or null when out of memory.
  path_t *make_stroke(const stroke_plan &pl) const {
    std::vector<dpoint_t> raw, pts;
    std::vector<uint8_t> rawfix, fixed;
    double width = pl.dot_w;
    if (pl.dot_rho > 0) {
      int m = std::max(8, (int)std::ceil(2 * M_PI * pl.dot_rho));
      for (int k = 0; k < m; k++) {
        double a = 2 * M_PI * k / m;
        raw.push_back(
            {pl.dot_c.x + pl.dot_rho * std::cos(a), pl.dot_c.y + pl.dot_rho * std::sin(a)});
        rawfix.push_back(0);
      }
    } else {
      stroke_points(pl, raw, rawfix, &width);
    }
    for (size_t k = 0; k < raw.size(); k++) {
      if (!pts.empty() && dist(pts.back(), raw[k]) <= 1e-9) {
        fixed.back() |= rawfix[k];
        continue;
      }
      pts.push_back(raw[k]);
      fixed.push_back(rawfix[k]);
    }
    bool closed = pl.closed || pl.dot_rho > 0;
    if (closed && pts.size() > 1 && dist(pts.front(), pts.back()) <= 1e-9) {
      pts.pop_back();
      fixed.pop_back();
    }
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
      v = stroke_polygon(pts, fixed, closed, reach);
      if (closed && v.size() < 3) {
        closed = false;
        p->open = 1;
        v = stroke_polygon(pts, fixed, false, reach);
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
// reversed when its end is the nearer one.  The nearest is the least
// (squared distance, stroke, end) of the strokes left, found in a k-d tree
// of their ends that counts the ends still in each box: a box is passed
// over when it holds none or when even its nearest side is further than the
// best so far (the rounded distance of a point in the box is never below
// the rounded distance of the box), so the order is that of trying every
// stroke at each step, in about n log n instead of n^2.
class stroke_finder {
public:
  explicit stroke_finder(const std::vector<path_t *> &s) : used_(s.size(), 0) {
    for (size_t k = 0; k < s.size(); k++) {
      end_.push_back({stroke_start(s[k]), (uint32_t)k, 0});
      if (s[k]->open) end_.push_back({stroke_end(s[k]), (uint32_t)k, 1});
    }
    leaf_of_.assign(s.size(), {-1, -1});
    if (!end_.empty()) build(0, (int)end_.size(), 0, -1);
  }
  // The nearest stroke left to pen and whether it is reached by its end.
  std::pair<size_t, bool> take(dpoint_t pen) {
    best_ = {1e300, 0, 0};
    search(0, pen);
    size_t k = best_.k;
    used_[k] = 1;
    for (int leaf : leaf_of_[k])
      for (int n = leaf; n >= 0; n = box_[n].parent) box_[n].live--;
    return {k, best_.rev != 0};
  }

private:
  struct end_s {
    dpoint_t p;
    uint32_t k;
    uint8_t rev;
  };
  struct box_s {
    double x0, y0, x1, y1;
    int lo, hi, left, right, parent, live;
  };
  struct best_s {
    double d;
    uint32_t k;
    uint8_t rev;
    bool beaten_by(double d2, const end_s &e) const {
      if (d2 != d) return d2 < d;
      return e.k != k ? e.k < k : e.rev < rev;
    }
  };
  int build(int lo, int hi, int axis, int parent) {
    int n = (int)box_.size();
    box_.push_back({1e300, 1e300, -1e300, -1e300, lo, hi, -1, -1, parent, hi - lo});
    for (int i = lo; i < hi; i++) {
      box_s &b = box_[n];
      b.x0 = std::min(b.x0, end_[i].p.x), b.x1 = std::max(b.x1, end_[i].p.x);
      b.y0 = std::min(b.y0, end_[i].p.y), b.y1 = std::max(b.y1, end_[i].p.y);
    }
    if (hi - lo <= 8) {
      for (int i = lo; i < hi; i++) {
        auto &slot = leaf_of_[end_[i].k];
        (slot[0] < 0 ? slot[0] : slot[1]) = n;
      }
      return n;
    }
    int mid = lo + (hi - lo) / 2;
    std::nth_element(
        end_.begin() + lo, end_.begin() + mid, end_.begin() + hi,
        [axis](const end_s &a, const end_s &b) { return axis ? a.p.y < b.p.y : a.p.x < b.p.x; });
    int l = build(lo, mid, 1 - axis, n), r = build(mid, hi, 1 - axis, n);
    box_[n].left = l, box_[n].right = r;
    return n;
  }
  static double box_dist2(const box_s &b, dpoint_t p) {
    double dx = p.x < b.x0 ? b.x0 - p.x : p.x > b.x1 ? p.x - b.x1 : 0;
    double dy = p.y < b.y0 ? b.y0 - p.y : p.y > b.y1 ? p.y - b.y1 : 0;
    return dx * dx + dy * dy;
  }
  void search(int n, dpoint_t pen) {
    const box_s &b = box_[n];
    if (b.live == 0 || box_dist2(b, pen) > best_.d) return;
    if (b.left < 0) {
      for (int i = b.lo; i < b.hi; i++) {
        const end_s &e = end_[i];
        if (used_[e.k]) continue;
        double d = dist2(pen, e.p);
        if (best_.beaten_by(d, e)) best_ = {d, e.k, e.rev};
      }
      return;
    }
    int near = b.left, far = b.right;
    if (box_dist2(box_[far], pen) < box_dist2(box_[near], pen)) std::swap(near, far);
    search(near, pen);
    search(far, pen);
  }
  std::vector<uint8_t> used_;
  std::vector<end_s> end_;
  std::vector<box_s> box_;
  std::vector<std::array<int, 2>> leaf_of_;
  best_s best_{};
};

void order_strokes(std::vector<path_t *> &s, double top) {
  std::vector<path_t *> out;
  out.reserve(s.size());
  stroke_finder finder(s);
  dpoint_t pen{0, top};
  for (size_t step = 0; step < s.size(); step++) {
    auto [k, rev] = finder.take(pen);
    if (rev) centerline_reverse(&s[k]->curve);
    out.push_back(s[k]);
    pen = stroke_end(s[k]);
  }
  s.swap(out);
}

// Bytes taken by the tracing: out of memory when they pass the budget.
void charge(size_t bytes) {
  if (!budget_reserve(bytes)) throw std::bad_alloc();
}

} // namespace

lumaric_state_t *trace_centerline(const lumaric_param_t *param,
                                  const lumaric_centerline_param_t *cpin,
                                  const lumaric_bitmap_t *bm, int keep) {
  if (!param || !bm || !bm_valid(bm)) {
    errno = EINVAL;
    return nullptr;
  }
  // The grid's pixel indices (with the border) are 32-bit.
  if (((int64_t)bm->w + 2) * ((int64_t)bm->h + 2) > INT32_MAX) {
    errno = ENOMEM;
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
    // Charged to the memory budget, each before the stages that follow:
    // the grid's two bit planes and their index, the runs with their
    // components (and a component's centroid sums), and what each skeleton
    // pixel carries.
    const size_t words = ((size_t)bm->w + 2) * ((size_t)bm->h + 2) / 64 + 1;
    charge(words * (2 * sizeof(uint64_t) + sizeof(int32_t)));
    runs_s rs;
    t.make_runs(bm, rs);
    const size_t runs = rs.r.capacity() * (sizeof(run_s) + 2 * sizeof(int32_t));
    charge(runs + rs.r.capacity() * sizeof(dpoint_t));
    t.skeleton(rs);
    charge((size_t)t.gr.g.count * (sizeof(std::pair<int32_t, float>) + 4 * sizeof(int32_t)));
    t.classify();

    // The filled regions are traced as outlines.
    fills = bm_alloc(t.any_filled ? bm->w : 0, t.any_filled ? bm->h : 0);
    if (!fills) return nullptr;
    for (int gy = 1; t.any_filled && gy < t.gr.H - 1; gy++)
      for (int32_t k = rs.at[gy]; k < rs.at[gy + 1]; k++)
        for (int gx = rs.r[k].x0; t.filled[rs.comp[k]] && gx < rs.r[k].x1; gx++)
          bm_put_pixel_unchecked(fills, gx - 1, gy - 1, 1);
    rs = runs_s();
    budget_release(runs);
    t.build_graph();
    // the graph: its nodes, its edges with their pixels (and the block of
    // each), and the node of every skeleton pixel
    size_t graph = t.nodes.size() * sizeof(node_s) + (size_t)t.gr.g.count * sizeof(int32_t);
    for (const edge_s &e : t.edges) graph += sizeof(edge_s) + 16 + e.px.size() * sizeof(int32_t);
    charge(graph);
    t.simplify_graph();
    t.plan_strokes();

    int n = (int)t.plans.size();
    strokes.assign(n, nullptr);
    std::vector<uint8_t> failed(n, 0);
    int workers = thread_count(param->threads);
    auto make = [&](bool dots) {
      run_items(n, workers, [&](int i, int) {
        if ((t.plans[i].dot >= 0) != dots) return;
        try {
          strokes[i] = t.make_stroke(t.plans[i]);
        } catch (const std::bad_alloc &) {
          strokes[i] = nullptr;
        }
        if (!strokes[i]) failed[i] = 1;
      });
    };
    make(false);
    t.plan_dots(strokes);
    make(true);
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
