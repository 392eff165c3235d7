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
  void ring(int x0, int y0, int k, std::vector<class_point_t> &out) {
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
      if (e != d || junction(x, y)) out.push_back({x, y});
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
    auto free = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < w && y < h && key(x, y) == k && open((size_t)y * w + x);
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
      for (int y : {s.y - 1, s.y + 1})
        for (int x = l; x <= r; x++)
          if (free(x, y) && (x == l || !free(x - 1, y))) stack.push_back({x, y});
    }
  }
};

template <class T>
bool trace_values(const T *v, int w, int h, const std::vector<uint8_t> &traced,
                  const std::function<bool(int value, const class_rings_t &rings)> &region) {
  const size_t n = (size_t)w * (size_t)h;
  tracer<T> t{v, w, h, traced, bitset(n), bitset(n), bitset(n), {}};
  class_rings_t rings;
  auto set_all = [&](bitset &b) {
    return [&b, w](int l, int r, int y) {
      for (int x = l; x <= r; x++) b.set((size_t)y * w + x);
    };
  };
  for (int y0 = 0; y0 < h; y0++)
    for (int x0 = 0; x0 < w; x0++) {
      const int k = t.key(x0, y0);
      if (k < 0 || t.done.get((size_t)y0 * w + x0)) continue;
      // The region's pixels are marked current first, which its rings
      // follow.  Its first pixel in row order has its top edge on the outer
      // ring; a second fill meets every other ring at a top edge that no
      // ring has taken yet, and marks the pixels done; a third clears the
      // current marks.
      t.fill(
          x0, y0, k, [&](size_t i) { return !t.current.get(i); }, set_all(t.current));
      rings.clear();
      t.ring(x0, y0, k, rings.emplace_back());
      t.fill(
          x0, y0, k, [&](size_t i) { return !t.done.get(i); },
          [&](int l, int r, int y) {
            for (int x = l; x <= r; x++) {
              const size_t i = (size_t)y * w + x;
              t.done.set(i);
              if (t.key(x, y - 1) != k && !t.top_done.get(i)) t.ring(x, y, k, rings.emplace_back());
            }
          });
      t.fill(
          x0, y0, k, [&](size_t i) { return t.current.get(i); },
          [&](int l, int r, int y) {
            for (int x = l; x <= r; x++) t.current.clear((size_t)y * w + x);
          });
      if (!region(k, rings)) return false;
    }
  return true;
}

} // namespace

bool classes_trace(const uint8_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, const class_rings_t &rings)> &region) {
  return trace_values(v, w, h, traced, region);
}
bool classes_trace(const uint16_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, const class_rings_t &rings)> &region) {
  return trace_values(v, w, h, traced, region);
}
