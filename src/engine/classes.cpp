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

private:
  std::vector<uint64_t> word_;
};

// Directions on the lattice, rows downwards: east, south, west, north.
constexpr int DX[4] = {1, 0, -1, 0};
constexpr int DY[4] = {0, 1, 0, -1};

struct tracer {
  const uint16_t *v;
  int w, h;
  const std::vector<uint8_t> &traced;
  bitset filled, top_done; // pixels of regions found; top edges on a traced ring

  // The pixel's key: its value when traced, else -1 (nodata, values left
  // out and the outside of the raster are alike: traced by none).
  int key(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return -1;
    int k = v[(size_t)y * w + x];
    return traced[k] ? k : -1;
  }
  // A vertex where three or more local areas of its four pixels meet: two
  // neighbours of the square belong to one area when their keys agree.
  bool junction(int x, int y) const {
    int q[4] = {key(x - 1, y - 1), key(x, y - 1), key(x, y), key(x - 1, y)};
    int same = 0;
    for (int i = 0; i < 4; i++) same += q[i] == q[(i + 1) % 4];
    return same < 2;
  }
  // The pixel on the right of the edge from (x, y) in direction d, and on
  // its left.
  int right_of(int x, int y, int d, int k) const {
    static constexpr int RX[4] = {0, -1, -1, 0}, RY[4] = {0, 0, -1, -1};
    return key(x + RX[d], y + RY[d]) == k;
  }
  int left_of(int x, int y, int d, int k) const {
    static constexpr int LX[4] = {0, 0, -1, -1}, LY[4] = {-1, 0, 0, -1};
    return key(x + LX[d], y + LY[d]) == k;
  }

  // The ring through the top edge of pixel (x0, y0), with the region (key
  // k) on its right: at each vertex it turns right when the pixel ahead on
  // the right is not the region's, left when both ahead are, and goes on
  // otherwise, so that pixels meeting at a corner only are kept apart.
  void ring(int x0, int y0, int k, std::vector<class_point_t> &out) {
    out.clear();
    top_done.set((size_t)y0 * w + x0);
    int x = x0 + 1, y = y0, d = 0;
    for (;;) {
      int e;
      if (!right_of(x, y, d, k))
        e = (d + 1) % 4;
      else if (left_of(x, y, d, k))
        e = (d + 3) % 4;
      else
        e = d;
      if (e != d || junction(x, y)) out.push_back({x, y});
      if (x == x0 && y == y0 && e == 0) break;
      if (e == 0) top_done.set((size_t)y * w + x);
      x += DX[e];
      y += DY[e];
      d = e;
    }
  }
};

} // namespace

bool classes_trace(const uint16_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, const class_rings_t &rings)> &region) {
  const size_t n = (size_t)w * (size_t)h;
  tracer t{v, w, h, traced, bitset(n), bitset(n)};
  class_rings_t rings;
  // The fill takes a row's run of the region at once; its stack holds the
  // seeds of runs still to take.
  std::vector<class_point_t> stack;
  for (int y0 = 0; y0 < h; y0++)
    for (int x0 = 0; x0 < w; x0++) {
      const int k = t.key(x0, y0);
      if (k < 0 || t.filled.get((size_t)y0 * w + x0)) continue;
      // The first pixel of a region in row order: its top edge is on the
      // outer ring.  The fill then meets every other ring at a top edge
      // that no ring has taken yet.
      rings.clear();
      t.ring(x0, y0, k, rings.emplace_back());
      stack.assign(1, {x0, y0});
      while (!stack.empty()) {
        const class_point_t s = stack.back();
        stack.pop_back();
        const size_t row = (size_t)s.y * w;
        if (t.filled.get(row + s.x)) continue;
        int l = s.x, r = s.x;
        while (l > 0 && t.key(l - 1, s.y) == k && !t.filled.get(row + l - 1)) l--;
        while (r + 1 < w && t.key(r + 1, s.y) == k && !t.filled.get(row + r + 1)) r++;
        for (int x = l; x <= r; x++) {
          t.filled.set(row + x);
          if (t.key(x, s.y - 1) != k && !t.top_done.get(row + x))
            t.ring(x, s.y, k, rings.emplace_back());
        }
        for (int y : {s.y - 1, s.y + 1}) {
          if (y < 0 || y >= h) continue;
          for (int x = l; x <= r; x++)
            if (t.key(x, y) == k && !t.filled.get((size_t)y * w + x) &&
                (x == l || t.key(x - 1, y) != k || t.filled.get((size_t)y * w + x - 1)))
              stack.push_back({x, y});
        }
      }
      if (!region(k, rings)) return false;
    }
  return true;
}
