// Purpose: colour tracing.  A colour image is reduced to a palette, every
// pixel gets the label of its palette colour, small regions are merged into
// their neighbours, the labels are stacked largest first, and each layer
// is traced as a bilevel bitmap.
//
// Palette.  Colours are collected in a histogram of 6 bits per channel
// (262144 cells, each with its pixel count, exact channel sums and, while it
// holds a single colour, that colour).  When the image has no more distinct
// colours than asked for, those colours are the palette, exactly.
// Otherwise the occupied cells are clustered in CIELAB, where the Euclidean
// distance is the CIE76 colour difference by which a tracing is judged:
// first a variance-minimising split (the box with the largest squared error
// is cut at the place on the axis that leaves the least error, as in Wu's
// quantiser), then a fixed number of k-means rounds.  A palette colour is
// the exact mean of its pixels.  Only + - * / and comparisons enter the
// colour arithmetic (the roots are Newton iterations), sums run in a fixed
// order, and the parallel steps only write results by index, so every
// machine and thread count chooses the same palette.
//
// Layers.  A stacked layer holds its own pixels and reaches a little under
// the layers above it, so every fill lies over the edges of the fills below
// it and no background shows between neighbours; what it encloses of
// higher layers it fills, so it has no holes there.  A cut-out layer holds
// its own pixels only.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/memory_budget.h"
#include "common/parallel.h"
#include "engine/bitmap.h"
#include "engine/curve.h"
#include "engine/trace.h"
#include "zedadivudo/zedadivudo_colour.h"

namespace {

constexpr int CELLS = 1 << 18;
constexpr uint16_t NONE = 0xffff; // transparent pixel: no label
constexpr int KMEANS_ROUNDS = 8;

struct lab_s {
  double l, a, b;
};

double dist2(const lab_s &p, const lab_s &q) {
  double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return dl * dl + da * da + db * db;
}

// x^(1/n) for x >= 0 by Newton's method from a power of two above the root
// (x < 2^e gives x^(1/n) < 2^ceil(e/n); frexp and ldexp are exact), which
// approaches the root from above; it stops when a step no longer decreases.
double root_n(double x, int n) {
  if (x <= 0) return 0;
  int e;
  std::frexp(x, &e);
  int up = e >= 0 ? (e + n - 1) / n : -(-e / n);
  double y = std::ldexp(1.0, up);
  for (;;) {
    double p = 1;
    for (int i = 1; i < n; i++) p *= y;
    double next = ((n - 1) * y + x / p) / n;
    if (!(next < y)) return y;
    y = next;
  }
}

// sRGB value 0..255 (not necessarily whole) to linear light.
double srgb_linear(double v) {
  double c = v / 255;
  if (c <= 0.04045) return c / 12.92;
  double x = (c + 0.055) / 1.055;
  // x^2.4 = x^2 * (x^2)^(1/5)
  double x2 = x * x;
  return x2 * root_n(x2, 5);
}

double lab_f(double t) {
  constexpr double E = 216.0 / 24389.0; // (6/29)^3
  if (t > E) return root_n(t, 3);
  return t * (841.0 / 108.0) + 4.0 / 29.0;
}

// CIELAB (D65 white) of an sRGB colour.
lab_s to_lab(double r, double g, double b) {
  double lr = srgb_linear(r), lg = srgb_linear(g), lb = srgb_linear(b);
  double x = (0.4124564 * lr + 0.3575761 * lg + 0.1804375 * lb) / 0.95047;
  double y = 0.2126729 * lr + 0.7151522 * lg + 0.0721750 * lb;
  double z = (0.0193339 * lr + 0.1191920 * lg + 0.9503041 * lb) / 1.08883;
  double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// An image as the tracer sees it: opaque pixels as 0xRRGGBB, or NONE_RGB.
constexpr uint32_t NONE_RGB = 0xffffffffu;

// The caller's pixels, read where they are.
struct image_s {
  int w, h;
  const uint8_t *pixels; // row y at pixels + y * stride, channels bytes a pixel
  ptrdiff_t stride;
  int channels;
  uint32_t at(int x, int y) const {
    const uint8_t *p = pixels + (ptrdiff_t)y * stride + (ptrdiff_t)x * channels;
    return channels == 4 && p[3] < 128 ? NONE_RGB
                                       : (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }
};

int cell_of(uint32_t c) {
  return (int)((c >> 18 & 0x3f) << 12 | (c >> 10 & 0x3f) << 6 | (c >> 2 & 0x3f));
}

// One occupied histogram cell.
struct cell_s {
  int index;       // cell number
  uint64_t count;  // pixels
  uint64_t sum[3]; // channel sums
  uint32_t single; // the one colour in it, or NONE_RGB when mixed
  lab_s lab;       // colour of the mean
};

// Cells of a histogram as they are filled: a table maps each cell to its
// entry, made when the cell first occurs, so that only occupied cells cost
// more than the table.
struct cell_table {
  std::vector<uint32_t> slot = std::vector<uint32_t>(CELLS, 0); // 1 + entry, 0: none yet
  std::vector<cell_s> cells;

  cell_s &at(int cell, uint32_t single) {
    uint32_t &s = slot[cell];
    if (!s) {
      cell_s n{};
      n.index = cell;
      n.single = single;
      cells.push_back(n);
      s = (uint32_t)cells.size();
    }
    return cells[s - 1];
  }
};

// The occupied cells in cell order.  Parts of the image are counted on the
// workers and their cells added up; the counts and sums are whole numbers,
// so the order of the parts does not matter.
std::vector<cell_s> histogram(const image_s &im, int workers) {
  constexpr int64_t PART_PIXELS = 1 << 20;
  const int64_t pixels = (int64_t)im.w * im.h;
  std::vector<cell_table> parts(
      (size_t)std::max<int64_t>(1, std::min<int64_t>(workers, pixels / PART_PIXELS)));
  run_split(im.h, (int)parts.size(), 1, [&](int begin, int end, int part) {
    cell_table &t = parts[(size_t)part];
    for (int y = begin; y < end; y++)
      for (int x = 0; x < im.w; x++) {
        uint32_t c = im.at(x, y);
        if (c == NONE_RGB) continue;
        cell_s &a = t.at(cell_of(c), c);
        if (a.single != c) a.single = NONE_RGB; // mixed
        a.count++;
        a.sum[0] += c >> 16 & 0xff;
        a.sum[1] += c >> 8 & 0xff;
        a.sum[2] += c & 0xff;
      }
  });
  cell_table &all = parts[0];
  for (size_t k = 1; k < parts.size(); k++) {
    for (const cell_s &c : parts[k].cells) {
      cell_s &a = all.at(c.index, c.single);
      if (a.single != c.single) a.single = NONE_RGB;
      a.count += c.count;
      for (int j = 0; j < 3; j++) a.sum[j] += c.sum[j];
    }
    parts[k] = cell_table{};
  }
  std::vector<cell_s> cells = std::move(all.cells);
  std::sort(cells.begin(), cells.end(),
            [](const cell_s &a, const cell_s &b) { return a.index < b.index; });
  run_split((int)cells.size(), workers, 4096, [&](int begin, int end, int) {
    for (int i = begin; i < end; i++) {
      cell_s &c = cells[(size_t)i];
      double n = (double)c.count;
      c.lab = to_lab((double)c.sum[0] / n, (double)c.sum[1] / n, (double)c.sum[2] / n);
    }
  });
  return cells;
}

// Weighted sums of a set of cells in CIELAB.
struct moments_s {
  double w = 0, l = 0, a = 0, b = 0, sq = 0;
  void add(const cell_s &c) {
    double n = (double)c.count;
    w += n;
    l += n * c.lab.l;
    a += n * c.lab.a;
    b += n * c.lab.b;
    sq += n * (c.lab.l * c.lab.l + c.lab.a * c.lab.a + c.lab.b * c.lab.b);
  }
  // Squared error about the mean.
  double error() const { return w > 0 ? sq - (l * l + a * a + b * b) / w : 0; }
  lab_s mean() const { return {l / w, a / w, b / w}; }
};

moments_s minus(const moments_s &x, const moments_s &y) {
  return {x.w - y.w, x.l - y.l, x.a - y.a, x.b - y.b, x.sq - y.sq};
}

double axis(const lab_s &p, int k) { return k == 0 ? p.l : k == 1 ? p.a : p.b; }

// Initial centres: boxes of cells split where the squared error drops most.
std::vector<lab_s> split_boxes(const std::vector<cell_s> &cells, int n, int workers) {
  struct box_s {
    std::vector<int> members;
    moments_s m;
  };
  std::vector<box_s> boxes(1);
  for (int i = 0; i < (int)cells.size(); i++) {
    boxes[0].members.push_back(i);
    boxes[0].m.add(cells[i]);
  }
  std::vector<char> done(1, 0); // a box that cannot be split
  // Per axis: the members in order along it, and the error of each cut.
  std::vector<int> order[3];
  std::vector<double> error[3];
  while ((int)boxes.size() < n) {
    int pick = -1;
    for (int i = 0; i < (int)boxes.size(); i++)
      if (!done[i] && boxes[i].members.size() > 1 &&
          (pick < 0 || boxes[i].m.error() > boxes[pick].m.error()))
        pick = i;
    if (pick < 0) break;
    box_s &bx = boxes[pick];
    // (threads only for boxes worth them)
    run_items(3, bx.members.size() >= 16384 ? workers : 1, [&](int k, int) {
      // along the axis, and of equal places in cell order
      std::vector<std::pair<double, int>> key(bx.members.size());
      for (size_t j = 0; j < key.size(); j++)
        key[j] = {axis(cells[bx.members[j]].lab, k), bx.members[j]};
      std::sort(key.begin(), key.end());
      order[k].resize(key.size());
      for (size_t j = 0; j < key.size(); j++) order[k][j] = key[j].second;
      error[k].clear();
      moments_s left;
      for (size_t j = 0; j + 1 < order[k].size(); j++) {
        left.add(cells[order[k][j]]);
        error[k].push_back(left.error() + minus(bx.m, left).error());
      }
    });
    // The cuts in axis order, as they were weighed one after another.
    double best = -1;
    int best_axis = 0;
    size_t best_cut = 0;
    for (int k = 0; k < 3; k++)
      for (size_t j = 0; j < error[k].size(); j++)
        if (best < 0 || error[k][j] < best) {
          best = error[k][j];
          best_axis = k;
          best_cut = j + 1;
        }
    box_s lo, hi;
    for (size_t j = 0; j < order[best_axis].size(); j++) {
      box_s &dst = j < best_cut ? lo : hi;
      dst.members.push_back(order[best_axis][j]);
      dst.m.add(cells[order[best_axis][j]]);
    }
    boxes[pick] = std::move(lo);
    boxes.push_back(std::move(hi));
    done.push_back(0);
  }
  std::vector<lab_s> centres;
  for (const box_s &b : boxes) centres.push_back(b.m.mean());
  return centres;
}

// Nearest centre of every cell, in parallel over blocks of cells.
void assign(const std::vector<cell_s> &cells, const std::vector<lab_s> &centres,
            std::vector<int> &label, int workers) {
  constexpr int BLOCK = 4096;
  int blocks = (int)((cells.size() + BLOCK - 1) / BLOCK);
  run_items(blocks, workers, [&](int blk, int) {
    size_t end = std::min(cells.size(), (size_t)(blk + 1) * BLOCK);
    for (size_t i = (size_t)blk * BLOCK; i < end; i++) {
      int best = 0;
      double bd = dist2(cells[i].lab, centres[0]);
      for (int k = 1; k < (int)centres.size(); k++) {
        double d = dist2(cells[i].lab, centres[k]);
        if (d < bd) {
          bd = d;
          best = k;
        }
      }
      label[i] = best;
    }
  });
}

// Palette colours and the palette index of every cell.
struct palette_s {
  std::vector<uint32_t> colour;
  std::vector<int> cell_label; // per occupied cell
};

palette_s choose_palette(const std::vector<cell_s> &cells, const lumaric_colour_param_t *cp,
                         int workers) {
  palette_s pal;
  pal.cell_label.assign(cells.size(), 0);
  if (cp->npalette > 0) {
    std::vector<lab_s> centres;
    for (int i = 0; i < cp->npalette; i++) {
      uint32_t c = cp->palette[i] & 0xffffff;
      pal.colour.push_back(c);
      centres.push_back(to_lab(c >> 16 & 0xff, c >> 8 & 0xff, c & 0xff));
    }
    assign(cells, centres, pal.cell_label, workers);
    return pal;
  }
  bool exact = (int)cells.size() <= cp->colors;
  for (const cell_s &c : cells) exact = exact && c.single != NONE_RGB;
  if (exact) {
    for (size_t i = 0; i < cells.size(); i++) {
      pal.colour.push_back(cells[i].single);
      pal.cell_label[i] = (int)i;
    }
    return pal;
  }
  std::vector<lab_s> centres = split_boxes(cells, cp->colors, workers);
  std::vector<int> &label = pal.cell_label;
  assign(cells, centres, label, workers);
  for (int round = 0; round < KMEANS_ROUNDS; round++) {
    std::vector<moments_s> m(centres.size());
    for (size_t i = 0; i < cells.size(); i++) m[label[i]].add(cells[i]);
    for (size_t k = 0; k < centres.size(); k++)
      if (m[k].w > 0) centres[k] = m[k].mean();
    std::vector<int> old = label;
    assign(cells, centres, label, workers);
    if (old == label) break;
  }
  // The colour of a cluster is the exact mean of its pixels.
  std::vector<uint64_t> n(centres.size()), s(3 * centres.size());
  for (size_t i = 0; i < cells.size(); i++) {
    n[label[i]] += cells[i].count;
    for (int k = 0; k < 3; k++) s[3 * label[i] + k] += cells[i].sum[k];
  }
  for (size_t k = 0; k < centres.size(); k++) {
    uint32_t c = 0;
    for (int j = 0; j < 3; j++)
      c = c << 8 | (uint32_t)(n[k] ? (s[3 * k + j] + n[k] / 2) / n[k] : 0);
    pal.colour.push_back(c);
  }
  return pal;
}

// Labels per pixel (NONE where transparent), equal colours joined.
std::vector<uint16_t> label_pixels(const image_s &im, const std::vector<cell_s> &cells,
                                   palette_s &pal, int workers) {
  std::vector<int> first(pal.colour.size());
  for (size_t i = 0; i < pal.colour.size(); i++) {
    first[i] = (int)i;
    for (size_t j = 0; j < i; j++)
      if (pal.colour[j] == pal.colour[i]) {
        first[i] = (int)j;
        break;
      }
  }
  std::vector<uint16_t> of_cell(CELLS, NONE);
  for (size_t i = 0; i < cells.size(); i++)
    of_cell[cells[i].index] = (uint16_t)first[pal.cell_label[i]];
  std::vector<uint16_t> lab((size_t)im.w * im.h);
  run_split(im.h, workers, 64, [&](int begin, int end, int) {
    for (int y = begin; y < end; y++)
      for (int x = 0; x < im.w; x++) {
        uint32_t c = im.at(x, y);
        lab[(size_t)y * im.w + x] = c == NONE_RGB ? NONE : of_cell[cell_of(c)];
      }
  });
  return lab;
}

// Regions (4-connected) of at most `limit` pixels take the label with which
// they share the most edges, and of equally long neighbours the one of the
// nearest colour in CIELAB (on the benchmark's photographs at 32 colours,
// 1 to 5 % less colour error than the lowest label, in files 2 to 6 %
// larger; the nearest colour of all neighbours gives less error still, but
// doubles the files of drawings).  Transparency counts as a label too,
// without a colour, so a speckle on a transparent background vanishes and a
// pinhole closes.  The regions are taken in the order of their first pixel
// (rows top first), each seeing the labels the earlier ones were given.
//
// The regions are found on the workers, as a forest over the pixels in
// which every pixel points to a lower one of its region, and a region's
// first pixel, its root, holds the region's size with FIRST set.  Bands
// of rows join their runs of a label to those they touch above, always
// under the lower root; the calling thread joins the regions across the
// bands' edges; then every pixel is pointed at its root.  Only the small
// regions are merged then, one after another in the order of their roots.
constexpr uint32_t FIRST = 0x80000000u;

// The root of the region that holds pixel p, halving the path on the way
// (every pixel still points to a lower one).
uint32_t root_of(std::vector<uint32_t> &up, uint32_t p) {
  while (!(up[p] & FIRST)) {
    uint32_t q = up[p];
    if (!(up[q] & FIRST)) up[p] = up[q];
    p = q;
  }
  return p;
}

// Joins the regions of pixels a and b under the lower root, which adds up
// their sizes (at most the pixels); the other root is added to joined.
void join(std::vector<uint32_t> &up, uint32_t a, uint32_t b, std::vector<uint32_t> *joined) {
  a = root_of(up, a);
  b = root_of(up, b);
  if (a == b) return;
  if (a > b) std::swap(a, b);
  up[a] = FIRST | ((up[a] & ~FIRST) + (up[b] & ~FIRST));
  up[b] = a;
  if (joined) joined->push_back(b);
}

void merge_speckles(std::vector<uint16_t> &lab, int w, int h, int limit,
                    const std::vector<uint32_t> &colour, int workers) {
  if (limit <= 0 || w <= 0 || h <= 0) return;
  const int nlabels = (int)colour.size();
  std::vector<uint32_t> up(lab.size()); // fewer than FIRST pixels: see trace_colour
  const int bands = std::max(1, std::min(workers, h / 64));
  auto band_row = [&](int b) { return (int)((int64_t)h * b / bands); }; // as run_split
  std::vector<std::vector<uint32_t>> small((size_t)bands);              // the small regions' roots
  // Within each band: runs of a label in a row, joined to the runs of the
  // same label they touch in the row above; then every pixel to its root.
  run_split(h, bands, 1, [&](int y0, int y1, int) {
    for (int y = y0; y < y1; y++) {
      const uint32_t row = (uint32_t)y * (uint32_t)w;
      for (int x = 0; x < w;) {
        const uint16_t l = lab[row + x];
        int e = x + 1;
        while (e < w && lab[row + e] == l) e++;
        up[row + x] = FIRST | (uint32_t)(e - x);
        for (int i = x + 1; i < e; i++) up[row + i] = row + x;
        if (y > y0)
          for (int i = x; i < e; i++)
            if (lab[row - w + i] == l && (i == x || lab[row - w + i - 1] != l))
              join(up, row + x, row - w + i, nullptr);
        x = e;
      }
    }
    for (uint32_t p = (uint32_t)y0 * w, e = (uint32_t)y1 * w; p < e; p++)
      if (!(up[p] & FIRST) && !(up[up[p]] & FIRST)) up[p] = up[up[p]];
  });
  // Across the bands' edges.  A root joined there points to a lower one,
  // so in increasing order each is pointed straight at its region's root.
  std::vector<uint32_t> joined;
  for (int b = 1; b < bands; b++) {
    const uint32_t row = (uint32_t)band_row(b) * (uint32_t)w;
    for (int x = 0; x < w; x++) {
      const uint16_t l = lab[row + x];
      if (lab[row - w + x] == l && (x == 0 || lab[row + x - 1] != l || lab[row - w + x - 1] != l))
        join(up, row + x, row - w + x, &joined);
    }
  }
  std::sort(joined.begin(), joined.end());
  for (uint32_t r : joined)
    if (!(up[up[r]] & FIRST)) up[r] = up[up[r]];
  // A band's pixels point to roots of their own band or to roots joined
  // above, which are not written now.
  run_split(h, bands, 1, [&](int y0, int y1, int band) {
    for (uint32_t p = (uint32_t)y0 * w, e = (uint32_t)y1 * w; p < e; p++) {
      const uint32_t q = up[p];
      if (!(q & FIRST)) {
        if (!(up[q] & FIRST)) up[p] = up[q];
      } else if ((q & ~FIRST) <= (uint32_t)limit) {
        small[(size_t)band].push_back(p);
      }
    }
  });
  // The small regions' roots, charged to the memory budget once they are
  // listed: the same on any number of threads, each in one band's list.
  size_t listed = 0;
  for (const std::vector<uint32_t> &band : small) listed += band.size();
  if (!budget_charge(listed * sizeof(uint32_t))) throw std::bad_alloc();
  std::vector<lab_s> at(nlabels);
  for (int i = 0; i < nlabels; i++)
    at[i] = to_lab(colour[i] >> 16 & 0xff, colour[i] >> 8 & 0xff, colour[i] & 0xff);
  std::vector<uint32_t> region;
  std::vector<int> votes(nlabels + 1, 0);
  auto slot = [&](uint16_t l) { return l == NONE ? nlabels : (int)l; };
  auto four = [&](int64_t p, int64_t nb[4]) { // the 4-neighbours of p, -1 beyond the image
    const int64_t x = p % w, y = p / w;
    nb[0] = x > 0 ? p - 1 : -1;
    nb[1] = x + 1 < w ? p + 1 : -1;
    nb[2] = y > 0 ? p - w : -1;
    nb[3] = y + 1 < h ? p + w : -1;
  };
  // The pixels of a region point to its root; each one found is marked
  // as a root of its own, of no region.
  for (const std::vector<uint32_t> &band : small)
    for (uint32_t start : band) {
      const uint16_t l = lab[start];
      region.assign(1, start);
      up[start] = FIRST;
      for (size_t i = 0; i < region.size(); i++) {
        int64_t nb[4];
        four(region[i], nb);
        for (int64_t q : nb)
          if (q >= 0 && up[q] == start) {
            up[q] = FIRST;
            region.push_back((uint32_t)q);
          }
      }
      std::fill(votes.begin(), votes.end(), 0);
      for (uint32_t p : region) {
        int64_t nb[4];
        four(p, nb);
        for (int64_t q : nb)
          if (q >= 0 && lab[q] != l) votes[slot(lab[q])]++;
      }
      int best = -1;
      for (int k = 0; k <= nlabels; k++)
        if (votes[k] > 0 && (best < 0 || votes[k] > votes[best])) best = k;
      if (best < 0) continue; // the whole image is this region
      if (l != NONE && best != nlabels) {
        double bd = dist2(at[l], at[best]);
        for (int k = best + 1; k < nlabels; k++) {
          if (votes[k] != votes[best]) continue;
          double d = dist2(at[l], at[k]);
          if (d < bd) {
            bd = d;
            best = k;
          }
        }
      }
      uint16_t to = best == nlabels ? NONE : (uint16_t)best;
      for (uint32_t p : region) lab[p] = to;
    }
}

// Stacking order of the labels: rank per label, 0 at the bottom.  By area
// the largest colour lies at the bottom, where it is one rectangle, and
// what it encloses is stacked on it; measured on drawings and photographs
// this gives the smallest files (by lightness: 1 % larger; by fewest
// boundary crossings between ranks: 2 %).  Equal keys keep palette order.
std::vector<int> stack_order(const std::vector<uint32_t> &colour,
                             const std::vector<int64_t> &pixels, int mode) {
  int n = (int)colour.size();
  std::vector<double> lightness(n);
  for (int i = 0; i < n; i++)
    lightness[i] = to_lab(colour[i] >> 16 & 0xff, colour[i] >> 8 & 0xff, colour[i] & 0xff).l;
  std::vector<int> seq(n);
  for (int i = 0; i < n; i++) seq[i] = i;
  if (mode == LAYER_ORDER_LIGHTNESS)
    std::stable_sort(seq.begin(), seq.end(),
                     [&](int a, int b) { return lightness[a] > lightness[b]; });
  else
    std::stable_sort(seq.begin(), seq.end(), [&](int a, int b) { return pixels[a] > pixels[b]; });
  std::vector<int> rank(n);
  for (int r = 0; r < n; r++) rank[seq[r]] = r;
  return rank;
}

// Mean colour of the pixels of rank k inside an outer path and outside its
// holes: every row is filled between the crossings of the paths' pixel
// outlines (their vertical unit steps), by the even-odd rule.  fallback
// when the region holds none of them.
uint32_t region_colour(const lumaric_path_t *p, const std::vector<uint16_t> &rank,
                       const image_s &im, int k, uint32_t fallback) {
  const int w = im.w, h = im.h;
  std::vector<std::pair<int, int>> xs; // (bitmap row, x)
  auto add = [&](const lumaric_path_t *q) {
    const point_t *pt = q->priv->pt;
    int n = q->priv->len;
    for (int i = 0; i < n; i++) {
      point_t a = pt[i], b = pt[i + 1 < n ? i + 1 : 0];
      if (a.x == b.x && a.y != b.y) xs.push_back({std::min(a.y, b.y), a.x});
    }
  };
  add(p);
  for (const lumaric_path_t *q = p->childlist; q; q = q->sibling) add(q);
  std::sort(xs.begin(), xs.end());
  uint64_t n = 0, s[3] = {0, 0, 0};
  for (size_t i = 0; i + 1 < xs.size(); i += 2) {
    int y = xs[i].first;
    if (y < 0 || y >= h || xs[i + 1].first != y) continue;
    size_t row = (size_t)(h - 1 - y) * w;
    for (int x = std::max(0, xs[i].second); x < std::min(w, xs[i + 1].second); x++) {
      if (rank[row + x] != k) continue;
      uint32_t c = im.at(x, h - 1 - y);
      n++;
      s[0] += c >> 16 & 0xff;
      s[1] += c >> 8 & 0xff;
      s[2] += c & 0xff;
    }
  }
  if (n == 0) return fallback;
  uint32_t c = 0;
  for (int j = 0; j < 3; j++) c = c << 8 | (uint32_t)((s[j] + n / 2) / n);
  return c;
}

// What lumaric_layers_s::priv holds.
struct owned_s {
  std::vector<lumaric_layer_t> layer;
  std::vector<std::vector<uint32_t>> region;
  std::vector<lumaric_state_t *> state;
  ~owned_s() {
    for (lumaric_state_t *s : state) lumaric_state_free(s);
  }
};

// A set of pixels over a range of bitmap words, row by row, in the
// bitmap's own bit order (the most significant bit leftmost), so that a
// row of it is a row of the layer's bitmap.
struct pixel_set {
  int words = 0; // per row
  std::vector<lumaric_word> bits;
  void reset(int rows, int row_words) {
    words = row_words;
    bits.assign((size_t)rows * row_words, 0);
  }
  lumaric_word *row(int y) { return &bits[(size_t)y * words]; }
};

// Eight flags (bytes of 0 or 1) as the bits of a byte, the first flag
// the most significant: the product gathers each flag into the top byte
// at a place of its own, and no two terms meet elsewhere.
inline lumaric_word pack8(const uint8_t *f) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)f[i] << (8 * i);
  return (lumaric_word)((v * 0x8040201008040201u) >> 56);
}

// The pixels x0 .. x1 of a row of ranks as words from word x0 / 32 on:
// those of rank k in is_k, the opaque ones above it in above (NONE + 1
// wraps to 0).
void classify_row(const uint16_t *rank, int x0, int x1, int k, lumaric_word *is_k,
                  lumaric_word *above) {
  uint8_t fk[BM_WORDBITS], fa[BM_WORDBITS];
  const uint16_t kk = (uint16_t)k, k1 = (uint16_t)(k + 1);
  for (int x = x0 - x0 % BM_WORDBITS, i = 0; x <= x1; x += BM_WORDBITS, i++) {
    if (x >= x0 && x + BM_WORDBITS - 1 <= x1) {
      const uint16_t *r = rank + x;
      for (int j = 0; j < BM_WORDBITS; j++) {
        fk[j] = r[j] == kk;
        fa[j] = (uint16_t)(r[j] + 1) > k1;
      }
    } else {
      for (int j = 0; j < BM_WORDBITS; j++) {
        const bool in = x + j >= x0 && x + j <= x1;
        fk[j] = in && rank[x + j] == kk;
        fa[j] = in && (uint16_t)(rank[x + j] + 1) > k1;
      }
    }
    is_k[i] = pack8(fk) << 24 | pack8(fk + 8) << 16 | pack8(fk + 16) << 8 | pack8(fk + 24);
    above[i] = pack8(fa) << 24 | pack8(fa + 8) << 16 | pack8(fa + 16) << 8 | pack8(fa + 24);
  }
}

// Word i of the pixels of a row of n words that have a 4-neighbour in s,
// up and down the rows above and below (null: beyond the set); beyond
// the set's pixels count as in it when beyond is all ones, as not when 0.
inline lumaric_word neighbours(const lumaric_word *up, const lumaric_word *s,
                               const lumaric_word *down, int i, int n, lumaric_word beyond) {
  lumaric_word left = i > 0 ? s[i - 1] : beyond, right = i + 1 < n ? s[i + 1] : beyond;
  return (s[i] >> 1 | left << (BM_WORDBITS - 1)) | (s[i] << 1 | right >> (BM_WORDBITS - 1)) |
         (up ? up[i] : beyond) | (down ? down[i] : beyond);
}

// First set bit of a row of n words at or after bit u and before end
// (end when none); first clear bit at or after u (n words' bits when none).
int next_set(const lumaric_word *row, int u, int end) {
  while (u < end) {
    lumaric_word v = row[u / BM_WORDBITS] & (BM_ALLBITS >> (u % BM_WORDBITS));
    if (v) return std::min(end, u - u % BM_WORDBITS + __builtin_clz(v));
    u += BM_WORDBITS - u % BM_WORDBITS;
  }
  return end;
}
int next_clear(const lumaric_word *row, int u, int n) {
  while (u < n * BM_WORDBITS) {
    lumaric_word v = ~row[u / BM_WORDBITS] & (BM_ALLBITS >> (u % BM_WORDBITS));
    if (v) return u - u % BM_WORDBITS + __builtin_clz(v);
    u += BM_WORDBITS - u % BM_WORDBITS;
  }
  return n * BM_WORDBITS;
}
// The first bit of the run of set bits that holds bit u.
int run_start(const lumaric_word *row, int u) {
  for (;;) {
    // the bits of u's word from its start to u, complemented
    lumaric_word v = ~row[u / BM_WORDBITS] & ~(BM_ALLBITS >> (u % BM_WORDBITS));
    if (v) return u - u % BM_WORDBITS + BM_WORDBITS - __builtin_ctz(v);
    if (u < BM_WORDBITS) return 0;
    u = u - u % BM_WORDBITS - 1;
    if (!(row[u / BM_WORDBITS] & 1)) return u + 1;
  }
}
void clear_bits(lumaric_word *row, int a, int b) { // bits a .. b - 1
  for (int u = a; u < b;) {
    int n = std::min(b - u, BM_WORDBITS - u % BM_WORDBITS);
    lumaric_word m = (lumaric_word)(BM_ALLBITS << (BM_WORDBITS - n)) >> (u % BM_WORDBITS);
    row[u / BM_WORDBITS] &= ~m;
    u += n;
  }
}

// A worker's scratch for layer_bitmap: one layer after another reuses it.
struct layer_scratch_s {
  pixel_set open;
  std::vector<lumaric_word> rows; // a few rows of the steps and of the fill
  std::vector<std::pair<int, int>> stack;
};

// How far a stacked layer reaches under the layers above it, in pixels: more
// than the distance by which a traced outline can leave the pixel edges.
constexpr int REACH = 2;

// The pixels of one layer.  Cut-out: those of rank k.  Stacked: those of
// rank k, those of higher rank within REACH steps of them, and every
// region enclosed by these that holds higher ranks only.  Higher ranks are
// painted over later, so taking them in is harmless, and filling enclosed
// ones leaves a shape without those holes; lower ranks and transparency are
// never taken.  The bottom layer takes every opaque pixel.  box is the box
// of rank k.  The sets are words of 32 pixels, the steps and the fill
// of what is outside work on runs of pixels.  The layer's own pixels are
// gathered in its bitmap; beside it only the higher pixels not taken yet
// (open) cover the work area, the steps and the fill hold a few rows.
lumaric_bitmap_t *layer_bitmap(const std::vector<uint16_t> &rank, int w, int h, int k, bool cutout,
                               const int box[4], layer_scratch_s &scratch) {
  // Held until returned: the scratch below may run out of memory.
  std::unique_ptr<lumaric_bitmap_t, void (*)(lumaric_bitmap_t *)> hold(bm_alloc(w, h), bm_free);
  lumaric_bitmap_t *bm = hold.get();
  if (!bm) return nullptr;
  // The work area: the box and, stacked, the reach around it; beyond it
  // is outside.  The bottom layer takes every opaque pixel: under all
  // others, it leaves no gap where two outlines round their corners at
  // the image's edge.
  const bool all = !cutout && k == 0;
  const int reach = cutout ? 0 : REACH;
  const int x0 = all ? 0 : std::max(0, box[0] - reach), y0 = all ? 0 : std::max(0, box[1] - reach);
  const int x1 = all ? w - 1 : std::min(w - 1, box[2] + reach);
  const int y1 = all ? h - 1 : std::min(h - 1, box[3] + reach);
  if (x1 < x0 || y1 < y0) return hold.release();
  const int rows = y1 - y0 + 1, wx0 = x0 / BM_WORDBITS, n = x1 / BM_WORDBITS - wx0 + 1;
  // Row y of the work area in the bitmap (the pixels taken: in).
  auto in = [&](int y) { return bm_scanline(bm, (ptrdiff_t)h - 1 - (y0 + y)) + wx0; };
  pixel_set &open = scratch.open;
  open.reset(rows, n);
  for (int y = 0; y < rows; y++)
    classify_row(&rank[(size_t)(y0 + y) * w], x0, x1, k, in(y), open.row(y));
  if (cutout || all) {
    if (all)
      for (int y = 0; y < rows; y++) {
        lumaric_word *o = in(y), *b = open.row(y);
        for (int i = 0; i < n; i++) o[i] |= b[i];
      }
    return hold.release();
  }
  // Each step takes the higher-ranked 4-neighbours of the last step's
  // pixels (the first step's: of those of rank k).  The steps go down the
  // rows together, step s at row y - s when step 0 is at row y; each
  // keeps its last three rows, row y in place y % 3, and the pixels of a
  // row join in when its place is taken again (or at the end): step 0 has
  // read in's rows around it by then.
  std::vector<lumaric_word> &ring = scratch.rows;
  ring.assign((size_t)(REACH * 3 + 4) * n, 0);
  auto taken = [&](int s, int y) { return &ring[((size_t)s * 3 + y % 3) * n]; };
  auto source = [&](int s, int y) -> const lumaric_word * {
    return y < 0 || y >= rows ? nullptr : s == 0 ? in(y) : taken(s - 1, y);
  };
  auto join_in = [&](int s, int y) {
    lumaric_word *a = in(y);
    const lumaric_word *t = taken(s, y);
    for (int i = 0; i < n; i++) a[i] |= t[i];
  };
  for (int j = 0; j < rows + REACH; j++)
    for (int s = 0; s < REACH; s++) {
      const int y = j - s;
      if (y < 0 || y >= rows) continue;
      if (y >= 3) join_in(s, y - 3);
      const lumaric_word *up = source(s, y - 1), *mid = source(s, y), *down = source(s, y + 1);
      lumaric_word *t = taken(s, y), *o = open.row(y);
      for (int i = 0; i < n; i++) t[i] = neighbours(up, mid, down, i, n, 0) & o[i];
      for (int i = 0; i < n; i++) o[i] &= ~t[i];
    }
  for (int s = 0; s < REACH; s++)
    for (int y = std::max(0, rows - 3); y < rows; y++) join_in(s, y);
  // Higher pixels next to the outside (lower ranks, transparency, beyond
  // the work area) are outside, and so is what they reach without
  // crossing the layer; the higher pixels left are enclosed: filled.
  // Each run of open pixels reached is taken out of open, and the runs it
  // touches in the rows above and below are reached in turn.  A row's
  // seeds are found when the fill comes to it, from the outside of the
  // rows around it then: what the fill has taken out of open since is
  // outside too, but all that it touches has been reached already.
  lumaric_word *outside[3] = {&ring[(size_t)REACH * 3 * n], &ring[(size_t)(REACH * 3 + 1) * n],
                              &ring[(size_t)(REACH * 3 + 2) * n]};
  lumaric_word *seeds = &ring[(size_t)(REACH * 3 + 3) * n];
  auto outside_row = [&](int y, lumaric_word *v) -> const lumaric_word * {
    if (y < 0 || y >= rows) return nullptr;
    const lumaric_word *a = in(y), *o = open.row(y);
    for (int i = 0; i < n; i++) v[i] = ~(a[i] | o[i]); // bits beyond x0 .. x1 too
    return v;
  };
  std::vector<std::pair<int, int>> &stack = scratch.stack;
  const int bits = n * BM_WORDBITS;
  for (int y = 0; y < rows; y++) {
    const lumaric_word *up = outside_row(y - 1, outside[0]), *mid = outside_row(y, outside[1]);
    const lumaric_word *down = outside_row(y + 1, outside[2]);
    const lumaric_word *o = open.row(y);
    for (int i = 0; i < n; i++) seeds[i] = neighbours(up, mid, down, i, n, BM_ALLBITS) & o[i];
    for (int u = next_set(seeds, 0, bits); u < bits; u = next_set(seeds, u + 1, bits)) {
      stack.assign(1, {y, u});
      while (!stack.empty()) {
        auto [ry, ru] = stack.back();
        stack.pop_back();
        lumaric_word *r = open.row(ry);
        if (!(r[ru / BM_WORDBITS] & bm_mask(ru))) continue;
        const int a = run_start(r, ru), b = next_clear(r, ru, n);
        clear_bits(r, a, b);
        for (int ny : {ry - 1, ry + 1}) {
          if (ny < 0 || ny >= rows) continue;
          const lumaric_word *nr = open.row(ny);
          for (int t = next_set(nr, a, b); t < b; t = next_set(nr, next_clear(nr, t, n), b))
            stack.push_back({ny, t});
        }
      }
    }
  }
  for (int y = 0; y < rows; y++) {
    lumaric_word *a = in(y), *b = open.row(y);
    for (int i = 0; i < n; i++) a[i] |= b[i];
  }
  return hold.release();
}

// The workers that trace layers, each holding a layer's bitmap, the set
// that makes it and the tracer's copy of the bitmap (3 bits a pixel): as
// many as there are threads and layers, but on a large image only so many
// as hold 2.5 bytes a pixel between them.
int layer_workers(const lumaric_param_t *param, const lumaric_colour_param_t *cp, int w, int h) {
  const size_t sets = 3 * (size_t)bm_dy_for_width(w) * (size_t)h * sizeof(lumaric_word);
  const size_t room = std::max<size_t>(size_t{40} << 20, (size_t)w * (size_t)h * 5 / 2);
  const size_t most = std::max<size_t>(1, room / std::max<size_t>(1, sets));
  return (int)std::min<size_t>({(size_t)thread_count(param->threads),
                                (size_t)(cp->npalette > 0 ? cp->npalette : cp->colors), most});
}

lumaric_layers_t *trace_layers(const lumaric_param_t *param, const lumaric_colour_param_t *cp,
                               const image_s &im, int keep_fitting,
                               const std::function<void()> &pixels_read) {
  const int workers = thread_count(param->threads);
  // Progress is reported on the caller's thread: after the palette, and at
  // the end.
  const lumaric_progress_t &pr = param->progress;
  auto report = [&](double done) {
    if (pr.callback) pr.callback(pr.min + done * (pr.max - pr.min), pr.data);
  };
  std::vector<cell_s> cells = histogram(im, workers);
  palette_s pal = choose_palette(cells, cp, workers);
  std::vector<uint16_t> lab = label_pixels(im, cells, pal, workers);
  cells.clear();
  cells.shrink_to_fit();
  if (pixels_read && !cp->region_colors) pixels_read(); // region colours read them later
  int nlabels = (int)pal.colour.size();
  merge_speckles(lab, im.w, im.h, param->turdsize, pal.colour, workers);
  report(0.2);

  // Keep the labels that are used, in palette order.  Rows of the image are
  // counted, relabelled and measured on the workers.
  const int parts = std::max(1, std::min(workers, im.h / 64));
  auto each_part = [&](auto body) {
    run_split(im.h, parts, 1, [&](int y0, int y1, int part) { body(y0, y1, part); });
  };
  std::vector<int64_t> count(nlabels, 0);
  {
    std::vector<std::vector<int64_t>> part_count((size_t)parts, std::vector<int64_t>(nlabels, 0));
    each_part([&](int y0, int y1, int part) {
      std::vector<int64_t> &c = part_count[(size_t)part];
      for (size_t i = (size_t)y0 * im.w, e = (size_t)y1 * im.w; i < e; i++)
        if (lab[i] != NONE) c[lab[i]]++;
    });
    for (const std::vector<int64_t> &c : part_count)
      for (int i = 0; i < nlabels; i++) count[i] += c[i];
  }
  std::vector<int> keep(nlabels, -1);
  std::vector<uint32_t> colour;
  std::vector<int64_t> pixels;
  for (int i = 0; i < nlabels; i++)
    if (count[i] > 0) {
      keep[i] = (int)colour.size();
      colour.push_back(pal.colour[i]);
      pixels.push_back(count[i]);
    }
  int n = (int)colour.size();

  std::vector<int> rank = stack_order(colour, pixels, cp->order);
  // Each pixel's label becomes its rank; the box of each rank's pixels.
  std::vector<int> empty_box((size_t)4 * n);
  for (int r = 0; r < n; r++) {
    empty_box[4 * r] = im.w;
    empty_box[4 * r + 1] = im.h;
    empty_box[4 * r + 2] = -1;
    empty_box[4 * r + 3] = -1;
  }
  std::vector<std::vector<int>> part_box((size_t)parts, empty_box);
  each_part([&](int y0, int y1, int part) {
    std::vector<int> &pb = part_box[(size_t)part];
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < im.w; x++) {
        uint16_t &l = lab[(size_t)y * im.w + x];
        if (l == NONE) continue;
        l = (uint16_t)rank[keep[l]];
        int *b = &pb[4 * l];
        b[0] = std::min(b[0], x);
        b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x);
        b[3] = std::max(b[3], y);
      }
  });
  std::vector<int> box = std::move(empty_box);
  for (const std::vector<int> &pb : part_box)
    for (int r = 0; r < n; r++) {
      box[4 * r] = std::min(box[4 * r], pb[4 * r]);
      box[4 * r + 1] = std::min(box[4 * r + 1], pb[4 * r + 1]);
      box[4 * r + 2] = std::max(box[4 * r + 2], pb[4 * r + 2]);
      box[4 * r + 3] = std::max(box[4 * r + 3], pb[4 * r + 3]);
    }

  auto owned = std::make_unique<owned_s>();
  owned->layer.resize(n);
  owned->state.assign(n, nullptr);
  owned->region.resize(n);
  for (int i = 0; i < n; i++) {
    owned->layer[rank[i]].color = colour[i];
    owned->layer[rank[i]].pixels = pixels[i];
  }
  // Speckles are merged already; the layers are traced without removal,
  // each on the worker that takes it.  Region colours read the paths'
  // boundary points, which only kept fitting data holds.
  lumaric_param_t p = *param;
  p.turdsize = 0;
  p.progress.callback = nullptr;
  p.threads = 1;
  std::atomic<int> failed{0};
  const int tracers = layer_workers(param, cp, im.w, im.h);
  std::vector<layer_scratch_s> scratch(tracers);
  auto trace_layer = [&](int k, int worker) {
    lumaric_bitmap_t *bm =
        layer_bitmap(lab, im.w, im.h, k, cp->cutout != 0, &box[4 * k], scratch[worker]);
    lumaric_state_t *st = bm ? trace_bitmap(&p, bm, keep_fitting || cp->region_colors) : nullptr;
    int e = errno;
    bm_free(bm);
    if (!st || st->status != TRACE_OK) {
      if (st) lumaric_state_free(st);
      failed.store(e ? e : ENOMEM);
      return;
    }
    owned->state[k] = st;
    if (cp->region_colors) {
      std::vector<uint32_t> &rc = owned->region[k];
      for (const lumaric_path_t *q = st->plist; q; q = q->next)
        rc.push_back(q->sign == '+' ? region_colour(q, lab, im, k, owned->layer[k].color) : 0);
      // the boundary points were kept for the colours alone
      if (!keep_fitting)
        for (lumaric_path_t *q = st->plist; q; q = q->next) path_drop_fitting_data(q);
    }
  };
  // Nothing may leave a worker thread: memory exhaustion is its failure.
  run_items(n, tracers, [&](int k, int worker) {
    try {
      trace_layer(k, worker);
    } catch (const std::bad_alloc &) {
      failed.store(ENOMEM);
    }
  });
  if (failed.load()) {
    errno = failed.load();
    return nullptr;
  }
  for (int k = 0; k < n; k++) {
    owned->layer[k].plist = owned->state[k]->plist;
    owned->layer[k].region_color = cp->region_colors ? owned->region[k].data() : nullptr;
  }

  report(1.0);
  auto *res = new lumaric_layers_s;
  res->n = n;
  res->layer = owned->layer.data();
  res->priv = owned.release();
  return res;
}

} // namespace

extern "C" void lumaric_colour_param_init(lumaric_colour_param_t *cp) {
  cp->colors = 16;
  cp->npalette = 0;
  cp->palette = nullptr;
  cp->cutout = 0;
  cp->order = LAYER_ORDER_AREA;
  cp->region_colors = 0;
}

lumaric_layers_t *trace_colour(const lumaric_param_t *param, const lumaric_colour_param_t *cp,
                               const uint8_t *pixels, int32_t w, int32_t h, ptrdiff_t stride,
                               int32_t channels, int keep,
                               const std::function<void()> &pixels_read) {
  if (!param || !cp || w < 0 || h < 0 || (channels != 3 && channels != 4) ||
      (w > 0 && h > 0 && !pixels) ||
      (h > 1 && (stride < 0 ? -stride : stride) < (ptrdiff_t)w * channels) || cp->npalette < 0 ||
      cp->npalette > 256 || (cp->npalette > 0 && !cp->palette) ||
      (cp->npalette == 0 && (cp->colors < 2 || cp->colors > 256)) || cp->order < LAYER_ORDER_AREA ||
      cp->order > LAYER_ORDER_LIGHTNESS) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    if ((int64_t)w * h >= (int64_t)FIRST) { // pixel indices have 31 bits
      errno = ENOMEM;
      return nullptr;
    }
    // The arrays of a pixel's size, charged to the memory budget at once:
    // the labels, and then either the regions' forest while speckles are
    // merged or, on each worker that traces layers, a layer's bitmap, the
    // set that makes it and the tracer's copy.
    const size_t n = (size_t)w * (size_t)h;
    const size_t bitmap = (size_t)bm_dy_for_width(w) * (size_t)h * sizeof(lumaric_word);
    if (!budget_reserve(n * sizeof(uint16_t) +
                        std::max(param->turdsize > 0 ? n * sizeof(uint32_t) : 0,
                                 (size_t)layer_workers(param, cp, w, h) * 3 * bitmap)))
      return nullptr;
    return trace_layers(param, cp, image_s{w, h, pixels, stride, channels}, keep, pixels_read);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

extern "C" lumaric_layers_t *lumaric_trace_colour(const lumaric_param_t *param,
                                                  const lumaric_colour_param_t *cp,
                                                  const uint8_t *pixels, int32_t w, int32_t h,
                                                  ptrdiff_t stride, int32_t channels) {
  return trace_colour(param, cp, pixels, w, h, stride, channels, 0);
}

extern "C" void lumaric_layers_free(lumaric_layers_t *layers) {
  if (!layers) return;
  delete static_cast<owned_s *>(layers->priv);
  delete layers;
}
