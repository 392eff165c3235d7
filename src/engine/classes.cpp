// Purpose: the regions of a classified raster and their shared rings.
#include "engine/classes.h"

#include <cstddef>

namespace {

// One bit per pixel.
class bitset {
public:
  explicit bitset(size_t n) : word_((n + 63) / 64, 0) {}
  bool get(size_t i) const { return word_[i >> 6] >> (i & 63) & 1; }
  void set(size_t i) { word_[i >> 6] |= uint64_t{1} << (i & 63); }
  void clear(size_t i) { word_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
  // Bits i0 .. i1 - 1 set to on.
  void fill(size_t i0, size_t i1, bool on) {
    while (i0 < i1) {
      const size_t b = i0 & 63, n = i1 - i0 < 64 - b ? i1 - i0 : 64 - b;
      const uint64_t m = (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << b;
      word_[i0 >> 6] = on ? word_[i0 >> 6] | m : word_[i0 >> 6] & ~m;
      i0 += n;
    }
  }

private:
  std::vector<uint64_t> word_;
};

// Directions on the lattice, rows downwards: east, south, west, north.
constexpr int DX[4] = {1, 0, -1, 0};
constexpr int DY[4] = {0, 1, 0, -1};

template <class T> struct tracer {
  const T *v;
  int w, h;
  const std::vector<uint8_t> &traced;
  // Pixels of regions done, of the region at hand, and top edges on a
  // traced ring.
  bitset done, current, top_done;
  std::vector<class_point_t> stack;

  // The pixel's key: its value when traced, else -1 (nodata, values left
  // out and the outside of the raster are alike: traced by none).
  int key(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return -1;
    int k = v[(size_t)y * w + x];
    return traced[k] ? k : -1;
  }
  bool in_region(int x, int y, int k) const {
    return key(x, y) == k && current.get((size_t)y * w + x);
  }
  // A vertex where three or more local areas of its four pixels meet: two
  // neighbours of the square belong to one area when their keys agree.
  bool junction(int x, int y) const {
    int q[4] = {key(x - 1, y - 1), key(x, y - 1), key(x, y), key(x - 1, y)};
    int same = 0;
    for (int i = 0; i < 4; i++) same += q[i] == q[(i + 1) % 4];
    return same < 2;
  }

  // The ring through the top edge of pixel (x0, y0), with the region (key
  // k, its pixels current) on its right.  At each vertex it turns left when
  // the pixel ahead on the left is the region's, goes on when only the one
  // ahead on the right is, and turns right otherwise: where two pixels of
  // the region meet at a corner, the ring passes between the others, which
  // makes a hole that touches the outer ring (or another hole) at a point
  // instead of a ring that touches itself.
  void ring(int x0, int y0, int k, std::vector<class_vertex_t> &out) {
    // The pixels ahead on the left and on the right of a vertex, by
    // direction.
    static constexpr int LX[4] = {0, 0, -1, -1}, LY[4] = {-1, 0, 0, -1};
    static constexpr int RX[4] = {0, -1, -1, 0}, RY[4] = {0, 0, -1, -1};
    out.clear();
    top_done.set((size_t)y0 * w + x0);
    int x = x0 + 1, y = y0, d = 0;
    for (;;) {
      int e;
      if (in_region(x + LX[d], y + LY[d], k))
        e = (d + 3) % 4;
      else if (in_region(x + RX[d], y + RY[d], k))
        e = d;
      else
        e = (d + 1) % 4;
      const bool j = junction(x, y);
      if (e != d || j) out.push_back({x, y, j, key(x + LX[e], y + LY[e]) >= 0});
      if (x == x0 && y == y0 && e == 0) break;
      if (e == 0) top_done.set((size_t)y * w + x);
      x += DX[e];
      y += DY[e];
      d = e;
    }
  }

  // The 4-connected area of key k around (x0, y0) whose pixels are open
  // (open(i) of a pixel's index): each row's run of them is handed to
  // take(l, r, y), which must close them; the stack holds the seeds of
  // runs still to take.
  template <class Open, class Take> void fill(int x0, int y0, int k, Open open, Take take) {
    // k is traced: a pixel's key is k when its value is.
    auto free = [&](int x, int y) {
      const size_t i = (size_t)y * w + x;
      return x >= 0 && y >= 0 && x < w && y < h && v[i] == k && open(i);
    };
    stack.assign(1, {x0, y0});
    while (!stack.empty()) {
      const class_point_t s = stack.back();
      stack.pop_back();
      if (!free(s.x, s.y)) continue;
      int l = s.x, r = s.x;
      while (free(l - 1, s.y)) l--;
      while (free(r + 1, s.y)) r++;
      take(l, r, s.y);
      // A seed for each run of open pixels above and below.
      for (int y : {s.y - 1, s.y + 1}) {
        if (y < 0 || y >= h) continue;
        bool before = false;
        for (int x = l; x <= r; x++) {
          const bool now = free(x, y);
          if (now && !before) stack.push_back({x, y});
          before = now;
        }
      }
    }
  }
};

template <class T>
bool trace_values(const T *v, int w, int h, const std::vector<uint8_t> &traced,
                  const std::function<bool(int value, class_rings_t &rings)> &region) {
  const size_t n = (size_t)w * (size_t)h;
  tracer<T> t{v, w, h, traced, bitset(n), bitset(n), bitset(n), {}};
  class_rings_t rings;
  // The runs of the region at hand as its first fill takes them, up to
  // RUNS of them: the later passes take them in that order, as their fills
  // would, or fill again when there were more.
  struct run {
    int32_t l, r, y;
  };
  constexpr size_t RUNS = 1 << 20;
  std::vector<run> runs;
  for (int y0 = 0; y0 < h; y0++)
    for (int x0 = 0; x0 < w; x0++) {
      if (t.done.get((size_t)y0 * w + x0)) continue;
      const int k = t.key(x0, y0);
      if (k < 0) continue;
      // The region's pixels are marked current first, which its rings
      // follow.  Its first pixel in row order has its top edge on the outer
      // ring; a second pass meets every other ring at a top edge that no
      // ring has taken yet, and marks the pixels done; a third clears the
      // current marks.
      runs.clear();
      bool all = true;
      t.fill(
          x0, y0, k, [&](size_t i) { return !t.current.get(i); },
          [&](int l, int r, int y) {
            t.current.fill((size_t)y * w + l, (size_t)y * w + r + 1, true);
            if (runs.size() < RUNS)
              runs.push_back({l, r, y});
            else
              all = false;
          });
      auto again = [&](auto open, auto take) {
        if (!all) return t.fill(x0, y0, k, open, take);
        for (const run &u : runs) take(u.l, u.r, u.y);
      };
      rings.clear();
      t.ring(x0, y0, k, rings.emplace_back());
      again([&](size_t i) { return !t.done.get(i); },
            [&](int l, int r, int y) {
              for (int x = l; x <= r; x++) {
                const size_t i = (size_t)y * w + x;
                t.done.set(i);
                if (t.key(x, y - 1) != k && !t.top_done.get(i))
                  t.ring(x, y, k, rings.emplace_back());
              }
            });
      again([&](size_t i) { return t.current.get(i); },
            [&](int l, int r, int y) {
              t.current.fill((size_t)y * w + l, (size_t)y * w + r + 1, false);
            });
      if (!region(k, rings)) return false;
    }
  return true;
}

int sign(int32_t v) { return (v > 0) - (v < 0); }

} // namespace

bool classes_trace(const uint8_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, class_rings_t &rings)> &region) {
  return trace_values(v, w, h, traced, region);
}
bool classes_trace(const uint16_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, class_rings_t &rings)> &region) {
  return trace_values(v, w, h, traced, region);
}

// Why the fitted chains keep the coverage and every polygon valid:
//
// - A point of a shared chain is cut off only where the chain turns and is
//   no junction; there two local areas meet, three pixels of one and the
//   pixel inside the turn of the other, and the cut (from the middle of the
//   edge before the turn to the middle of the one after it) lies in that
//   pixel's corner.  A lattice point is the corner of one such cut at most,
//   every unit edge (and its middle) belongs to one chain, so two chains
//   meet only at their junctions, which are kept, and none crosses itself
//   or another, nor one along the untraced.  Where pixels of a region meet
//   only at a corner, three or more local areas meet: a junction.
// - The polyline depends only on the chain's points, never on the way it is
//   run, so both neighbours hold the same points, and the union has no gap
//   and no overlap; the chains along the untraced are the pixel edges, so
//   the union is exactly the traced pixels.
// - The points are half pixels, a segment runs along a lattice line or at
//   45 degrees through the middles of two edges; a point not on a segment
//   is at least a quarter of a diagonal (0.35 pixels) from it, and segments
//   from a common point leave it at 45 degrees or more.  Rounding that moves
//   points by less than half of that keeps every crossing out (the
//   printed decimals hold an eighth of a pixel at least: a point moves by
//   a sixteenth in each axis at most).
void class_ring_points(const std::vector<class_vertex_t> &ring, bool fit,
                       std::vector<class_point_t> &out) {
  out.clear();
  const size_t n = ring.size();
  // A point that may go is a cut's (the middle of an edge: one coordinate
  // odd); one on the straight line from the point before it to the point
  // after it goes.
  auto same = [](class_point_t a, class_point_t b) { return a.x == b.x && a.y == b.y; };
  auto straight = [](class_point_t a, class_point_t b, class_point_t c) {
    const int64_t ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    return ((b.x | b.y) & 1) != 0 && ux * vy == uy * vx && ux * vx + uy * vy > 0;
  };
  auto push = [&](class_point_t q) {
    if (!out.empty() && same(out.back(), q)) return;
    if (out.size() >= 2 && straight(out[out.size() - 2], out.back(), q)) out.pop_back();
    out.push_back(q);
  };
  // From a junction when the ring has one (a kept point).
  size_t s = 0;
  while (s < n && !ring[s].junction) s++;
  if (s == n) s = 0;
  auto half = [&](size_t i) {
    const class_vertex_t &v = ring[(s + i) % n];
    return class_point_t{2 * v.x, 2 * v.y};
  };
  for (size_t i = 0; i < n; i++) {
    const class_vertex_t &v = ring[(s + i) % n];
    const class_point_t p = half(i);
    if (!fit || v.junction || !v.shared) {
      push(p);
      continue;
    }
    const class_point_t a = half(i + n - 1), b = half(i + 1);
    push({p.x - sign(p.x - a.x), p.y - sign(p.y - a.y)});
    push({p.x + sign(b.x - p.x), p.y + sign(b.y - p.y)});
  }
  // Closed: the last point against the first, the first against its
  // neighbours.
  if (out.size() > 1 && same(out.back(), out[0])) out.pop_back();
  if (out.size() > 2 && straight(out[out.size() - 2], out.back(), out[0])) out.pop_back();
  if (out.size() > 2 && straight(out.back(), out[0], out[1])) out.erase(out.begin());
}
