// Purpose: path decomposition.  Finds every black area and every hole of a
// bitmap, follows each boundary on the pixel lattice, drops specks and
// arranges the paths into the containment tree and the flat list.
//
// The work happens on a private copy of the bitmap: each traced area is
// inverted in it, which erases the area and turns its holes black, so the
// scan finds holes as areas of their own.  The copy is then reused as an
// all-white scratch bitmap for the containment tests.
#include "engine/decompose.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "common/memory_budget.h"

#include "common/parallel.h"
#include "engine/bitmap.h"

namespace {

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr unsigned gf_mul(unsigned a, unsigned b) {
  unsigned r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x11B;
    b >>= 1;
  }
  return r;
}

// Entry k: lowest bit of the inverse of k in GF(2^8) (k^254, as k^255 = 1);
// entry 0 is 0.
constexpr std::array<unsigned char, 256> make_hash_table() {
  std::array<unsigned char, 256> t{};
  for (unsigned k = 1; k < 256; k++) {
    unsigned inv = 1, base = k;
    for (unsigned e = 254; e; e >>= 1) {
      if (e & 1) inv = gf_mul(inv, base);
      base = gf_mul(base, base);
    }
    t[k] = (unsigned char)(inv & 1);
  }
  return t;
}

constexpr std::array<unsigned char, 256> HASH_TABLE = make_hash_table();

// Pixel test with the range check done in 64 bits: the neighbourhoods
// looked at reach a few columns past the bitmap, even at width 2^31 - 1.
int pixel_at(const lumaric_bitmap_t *bm, int64_t x, int64_t y) {
  if (x < 0 || x >= bm->w || y < 0 || y >= bm->h) return 0;
  return bm_get_pixel_unchecked(bm, (int)x, (int)y);
}

// Words that hold the columns 0 .. w - 1.
ptrdiff_t row_words(const lumaric_bitmap_t *bm) {
  return ((ptrdiff_t)bm->w + BM_WORDBITS - 1) / BM_WORDBITS;
}

// Whether an ambiguous configuration at (x, y) turns right.
bool turn_right(const lumaric_bitmap_t *bm, int32_t x, int32_t y, int32_t sign, int32_t turnpolicy,
                int32_t ox, int32_t oy) {
  switch (turnpolicy) {
  case TURN_RIGHT:
    return true;
  case TURN_BLACK:
    return sign == '+';
  case TURN_WHITE:
    return sign == '-';
  case TURN_RANDOM:
    return hash_bit(x + ox, y + oy) == 1;
  case TURN_MAJORITY:
    return majority(bm, x, y) == 1;
  case TURN_MINORITY:
    return majority(bm, x, y) == 0;
  default:
    return false;
  }
}

} // namespace

int find_next_pixel(const lumaric_bitmap_t *bm, int32_t *xp, int32_t *yp) {
  ptrdiff_t n = row_words(bm);
  ptrdiff_t i0 = *xp / BM_WORDBITS;
  for (int32_t y = *yp; y >= 0; y--) {
    const lumaric_word *row = bm_scanline(bm, y);
    for (ptrdiff_t i = i0; i < n; i++) {
      if (row[i]) {
        // the leftmost set bit is the most significant one
        *xp = (int32_t)(i * BM_WORDBITS + __builtin_clz(row[i]));
        *yp = y;
        return 0;
      }
    }
    i0 = 0;
  }
  return 1;
}

int32_t follow_boundary(const lumaric_bitmap_t *bm, int32_t x0, int32_t y0, int32_t sign,
                        int32_t turnpolicy, int32_t ox, int32_t oy, point_buffer &buf,
                        int32_t *areap) {
  int32_t x = x0, y = y0, dirx = 0, diry = -1;
  int32_t len = 0;
  uint64_t area = 0; // wraps harmlessly; the final sum is the enclosed area

  for (;;) {
    if (len == buf.size) {
      // capacity 130, 299, 518, ...; len is an int32, so it stops there
      if (buf.size == INT32_MAX) {
        errno = ENOMEM;
        return -1;
      }
      double grown = 1.3 * ((double)buf.size + 100);
      int32_t newsize = grown >= (double)INT32_MAX ? INT32_MAX : (int32_t)grown;
      void *q = lumaric_realloc(buf.pt, (size_t)buf.size * sizeof(point_t),
                                (size_t)newsize * sizeof(point_t));
      if (!q) return -1;
      buf.pt = static_cast<point_t *>(q);
      buf.size = newsize;
    }
    buf.pt[len].x = x;
    buf.pt[len].y = y;
    len++;

    x += dirx;
    y += diry;
    area += (uint64_t)((int64_t)x * diry);
    if (x == x0 && y == y0) break;

    // c is the pixel ahead on the right, d the one ahead on the left
    // (east: (x, y-1), (x, y); north: (x, y), (x-1, y); and so on round).
    int c = bm_get_pixel(bm, x + (dirx + diry - 1) / 2, y + (diry - dirx - 1) / 2);
    int d = bm_get_pixel(bm, x + (dirx - diry - 1) / 2, y + (diry + dirx - 1) / 2);
    bool right;
    if (c && !d)
      right = turn_right(bm, x, y, sign, turnpolicy, ox, oy);
    else if (c)
      right = true;
    else if (!d)
      right = false;
    else
      continue; // straight on
    int32_t t = dirx;
    if (right) {
      dirx = diry;
      diry = -t;
    } else {
      dirx = -diry;
      diry = t;
    }
  }
  *areap = area <= INT32_MAX ? (int32_t)area : INT32_MAX;
  return len;
}

path_t *trace_boundary(const lumaric_bitmap_t *bm, int32_t x0, int32_t y0, int32_t sign,
                       int32_t turnpolicy, int32_t ox, int32_t oy) {
  point_buffer buf;
  int32_t area;
  const int32_t len = follow_boundary(bm, x0, y0, sign, turnpolicy, ox, oy, buf, &area);
  // The points of every path live until it is fitted: give back the growth
  // slack (a failed shrink keeps the larger array).
  if (len >= 0 && len < buf.size) {
    void *q = std::realloc(buf.pt, (size_t)len * sizeof(point_t));
    if (q) buf.pt = static_cast<point_t *>(q);
  }
  path_t *p = len < 0 ? nullptr : path_new();
  if (!p) {
    int e = errno;
    std::free(buf.pt);
    buf.pt = nullptr;
    errno = e;
    return nullptr;
  }
  p->priv->pt = buf.pt;
  buf.pt = nullptr;
  p->priv->len = len;
  p->area = area;
  p->sign = sign;
  return p;
}

int hash_bit(int32_t x, int32_t y) {
  uint32_t z = (((uint32_t)x * 0x04B3E375u) ^ (uint32_t)y) * 0x05A8EF93u;
  return HASH_TABLE[z & 0xFF] ^ HASH_TABLE[(z >> 8) & 0xFF] ^ HASH_TABLE[(z >> 16) & 0xFF] ^
         HASH_TABLE[z >> 24];
}

int majority(const lumaric_bitmap_t *bm, int32_t x, int32_t y) {
  for (int64_t i = 2; i < 5; i++) {
    // the border of the 2i x 2i square centred on (x, y), each pixel once
    int ct = 0;
    for (int64_t a = -i + 1; a <= i - 1; a++) {
      ct += pixel_at(bm, x + a, y + i - 1) ? 1 : -1;
      ct += pixel_at(bm, x + i - 1, y + a - 1) ? 1 : -1;
      ct += pixel_at(bm, x + a - 1, y - i) ? 1 : -1;
      ct += pixel_at(bm, x - i, y + a) ? 1 : -1;
    }
    if (ct > 0) return 1;
    if (ct < 0) return 0;
  }
  return 0;
}

void xor_path(lumaric_bitmap_t *bm, const path_t *p) { xor_points(bm, p->priv->pt, p->priv->len); }

void xor_points(lumaric_bitmap_t *bm, const point_t *pt, int32_t len) {
  if (len <= 0) return;
  // Every vertical edge inverts its row from its column to the word
  // boundary at or left of pt[0]; pixels inside are inverted an odd number
  // of times, pixels outside an even number.
  ptrdiff_t ia = pt[0].x / BM_WORDBITS;
  int32_t prevy = pt[len - 1].y;
  for (int32_t k = 0; k < len; k++) {
    int32_t x = pt[k].x, y = pt[k].y;
    if (y == prevy) continue;
    lumaric_word *row = bm_scanline(bm, y < prevy ? y : prevy);
    ptrdiff_t ihi = x / BM_WORDBITS;
    int xlo = x % BM_WORDBITS;
    for (ptrdiff_t i = ihi < ia ? ihi : ia, end = ihi < ia ? ia : ihi; i < end; i++)
      row[i] = ~row[i];
    if (xlo) row[ihi] ^= BM_ALLBITS << (BM_WORDBITS - xlo);
    prevy = y;
  }
}

void nest_paths(path_t *plist, lumaric_bitmap_t *bm) {
  if (!plist) return;
  // keep the discovery order in sibling while next is rearranged
  for (path_t *p = plist; p; p = p->next) {
    p->sibling = p->next;
    p->childlist = nullptr;
  }

  // Pending lists, a stack linked through the first path's childlist.
  path_t *heap = plist;
  while (heap) {
    path_t *cur = heap;
    heap = heap->childlist;
    cur->childlist = nullptr;
    path_t *head = cur;
    cur = cur->next;
    head->next = nullptr;

    xor_path(bm, head);
    int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = 0, by1 = 0;
    for (int32_t k = 0; k < head->priv->len; k++) {
      const point_t &q = head->priv->pt[k];
      if (q.x < bx0) bx0 = q.x;
      if (q.x > bx1) bx1 = q.x;
      if (q.y < by0) by0 = q.y;
      if (q.y > by1) by1 = q.y;
    }

    // Sort the rest into paths inside head and paths outside it.  A path
    // starting at or below head's lowest row, and every later one, lies
    // outside.
    path_t **hook_in = &head->childlist, **hook_out = &head->next;
    while (cur) {
      path_t *q = cur;
      cur = q->next;
      q->next = nullptr;
      if (q->priv->pt[0].y <= by0) {
        q->next = cur;
        *hook_out = q;
        break;
      }
      path_t ***hook =
          bm_get_pixel(bm, q->priv->pt[0].x, q->priv->pt[0].y - 1) ? &hook_in : &hook_out;
      **hook = q;
      *hook = &q->next;
    }

    // Clear only the words under head's box.
    ptrdiff_t i0 = bx0 / BM_WORDBITS, i1 = ((ptrdiff_t)bx1 + BM_WORDBITS - 1) / BM_WORDBITS;
    for (int32_t y = by0; y < by1; y++) {
      lumaric_word *row = bm_scanline(bm, y);
      for (ptrdiff_t i = i0; i < i1; i++) row[i] = 0;
    }

    // children go on top, so they are processed first
    if (head->next) {
      head->next->childlist = heap;
      heap = head->next;
    }
    if (head->childlist) {
      head->childlist->childlist = heap;
      heap = head->childlist;
    }
  }

  // next now links each path to its next sibling; move that into sibling.
  for (path_t *p = plist; p;) {
    path_t *discovered_next = p->sibling;
    p->sibling = p->next;
    p = discovered_next;
  }
}

void flatten_tree(path_t *plist) {
  if (!plist) return;
  // Rebuild the flat list: a queue of sibling lists, linked through the
  // first path's next while queued.  Each path is followed by its children;
  // the children's own child lists wait in the queue.
  path_t *qhead = plist, *qtail = plist;
  plist->next = nullptr;
  path_t **out = nullptr;
  while (qhead) {
    path_t *list = qhead;
    qhead = list->next;
    if (!qhead) qtail = nullptr;
    for (path_t *p = list; p; p = p->sibling) {
      p->next = nullptr;
      if (out) *out = p;
      out = &p->next;
      for (path_t *c = p->childlist; c; c = c->sibling) {
        c->next = nullptr;
        *out = c;
        out = &c->next;
        if (c->childlist) {
          c->childlist->next = nullptr;
          if (qtail)
            qtail->next = c->childlist;
          else
            qhead = c->childlist;
          qtail = c->childlist;
        }
      }
    }
  }
}

void build_path_tree(path_t *plist, lumaric_bitmap_t *bm) {
  bm_zero(bm);
  nest_paths(plist, bm);
  flatten_tree(plist);
}

namespace {

// A rectangle of the bitmap: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct rect_s {
  int32_t x0, y0, x1, y1;
};

// White rows or columns that separate two pieces, at least.  Following a
// boundary reads the two pixels ahead and, at an ambiguous corner, the
// majority rings, up to 4 pixels from the corner one way and 3 the other.
// An ambiguous corner has black pixels on both sides, so it lies at least
// one pixel inside its piece's box, and nothing read lies more than 3
// pixels beyond the box: a gap of 4 is never read across (the tests show 2
// is not enough).  The interiors the paths of one piece invert stay inside
// its box.
constexpr int32_t PIECE_GAP = 4;

// Pieces are cut no further once they hold fewer pixels than this.
constexpr int64_t PIECE_MIN_PIXELS = 1 << 12;

// The bits of word i of a row that lie in columns x0 .. x1 - 1.
lumaric_word columns_mask(ptrdiff_t i, int32_t x0, int32_t x1) {
  lumaric_word m = BM_ALLBITS;
  if (i == x0 / BM_WORDBITS) m &= BM_ALLBITS >> (x0 % BM_WORDBITS);
  if (i == (x1 - 1) / BM_WORDBITS) m &= BM_ALLBITS << (BM_WORDBITS - 1 - (x1 - 1) % BM_WORDBITS);
  return m;
}

bool row_has_black(const lumaric_bitmap_t *bm, int32_t y, int32_t x0, int32_t x1) {
  const lumaric_word *row = bm_scanline(bm, y);
  for (ptrdiff_t i = x0 / BM_WORDBITS, e = (x1 - 1) / BM_WORDBITS; i <= e; i++)
    if (row[i] & columns_mask(i, x0, x1)) return true;
  return false;
}

// The runs of lo .. hi - 1 where black(k) holds somewhere, split where at
// least PIECE_GAP in a row do not hold; each run as [first, last + 1).
template <class F>
std::vector<std::pair<int32_t, int32_t>> black_runs(int32_t lo, int32_t hi, F black) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  int32_t white = 0;
  for (int32_t k = lo; k < hi; k++) {
    if (!black(k)) {
      white++;
      continue;
    }
    if (runs.empty() || white >= PIECE_GAP)
      runs.emplace_back(k, k + 1);
    else
      runs.back().second = k + 1;
    white = 0;
  }
  return runs;
}

// Cut r, whose every black pixel lies inside it, into the smallest boxes of
// its black pixels that white gaps of PIECE_GAP rows or columns separate,
// cutting rows and columns in turn.  rows_done: r has no such row gap.
void cut_pieces(const lumaric_bitmap_t *bm, rect_s r, bool rows_done, std::vector<rect_s> &out) {
  if (!rows_done) {
    auto runs = black_runs(r.y0, r.y1, [&](int32_t y) { return row_has_black(bm, y, r.x0, r.x1); });
    if (runs.size() != 1 || runs[0].first != r.y0 || runs[0].second != r.y1) {
      for (auto [a, b] : runs) cut_pieces(bm, {r.x0, a, r.x1, b}, true, out);
      return;
    }
  }
  if ((int64_t)(r.x1 - r.x0) * (r.y1 - r.y0) < PIECE_MIN_PIXELS) {
    out.push_back(r);
    return;
  }
  ptrdiff_t i0 = r.x0 / BM_WORDBITS, i1 = (r.x1 - 1) / BM_WORDBITS;
  std::vector<lumaric_word> cols((size_t)(i1 - i0 + 1), 0);
  for (int32_t y = r.y0; y < r.y1; y++) {
    const lumaric_word *row = bm_scanline(bm, y);
    for (ptrdiff_t i = i0; i <= i1; i++) cols[(size_t)(i - i0)] |= row[i];
  }
  for (ptrdiff_t i = i0; i <= i1; i++) cols[(size_t)(i - i0)] &= columns_mask(i, r.x0, r.x1);
  auto runs = black_runs(r.x0, r.x1, [&](int32_t x) {
    return (cols[(size_t)(x / BM_WORDBITS - i0)] & bm_mask(x)) != 0;
  });
  if (runs.size() == 1 && runs[0].first == r.x0 && runs[0].second == r.x1) {
    out.push_back(r);
    return;
  }
  for (auto [a, b] : runs) cut_pieces(bm, {a, r.y0, b, r.y1}, false, out);
}

// The boxes cut_pieces cuts the whole of bm into, in the same order: the
// bands that white rows separate are cut on the workers side by side.
void cut_bitmap(const lumaric_bitmap_t *bm, int workers, std::vector<rect_s> &out) {
  const rect_s whole = {0, 0, bm->w, bm->h};
  auto runs = black_runs(0, bm->h, [&](int32_t y) { return row_has_black(bm, y, 0, bm->w); });
  if (runs.size() == 1 && runs[0].first == 0 && runs[0].second == bm->h) {
    cut_pieces(bm, whole, true, out);
    return;
  }
  std::vector<std::vector<rect_s>> bands(runs.size());
  std::atomic<bool> failed{false};
  run_items((int)runs.size(), workers, [&](int i, int) {
    try {
      cut_pieces(bm, {0, runs[(size_t)i].first, bm->w, runs[(size_t)i].second}, true,
                 bands[(size_t)i]);
    } catch (const std::bad_alloc &) {
      failed = true;
    }
  });
  if (failed) throw std::bad_alloc();
  for (const std::vector<rect_s> &b : bands) out.insert(out.end(), b.begin(), b.end());
}

// Pixels of r of bm in a bitmap of their own whose column 0 is column
// x0 rounded down to a whole word; columns outside r, padding included, are
// white.  Words that are white in bm are left untouched.
lumaric_bitmap_t *copy_rect(const lumaric_bitmap_t *bm, rect_s r) {
  int32_t ox = r.x0 / BM_WORDBITS * BM_WORDBITS;
  lumaric_bitmap_t *c = bm_alloc(r.x1 - ox, r.y1 - r.y0);
  if (!c) return nullptr;
  for (int32_t y = 0; y < c->h; y++) {
    const lumaric_word *from = bm_scanline(bm, r.y0 + y) + ox / BM_WORDBITS;
    lumaric_word *to = bm_scanline(c, y);
    for (ptrdiff_t i = 0; i < c->dy; i++) {
      lumaric_word v = from[i] & columns_mask(i + ox / BM_WORDBITS, r.x0, r.x1);
      if (v) to[i] = v;
    }
  }
  return c;
}

// The paths of one box, nested into their tree, in absolute coordinates:
// found lists them in the order found.
struct piece_paths {
  std::vector<path_t *> found;
  std::vector<int32_t> rows; // the row of every path found, specks too
  bool keep_rows = false;    // rows are kept (for a progress callback)
  int err = 0;               // errno of a failure, or 0
  ~piece_paths() {
    for (path_t *p : found) path_free(p);
  }
};

// Decompose the pixels of box r of bm as the whole bitmap would be: each
// path in scan order found, traced, its interior inverted; then nested.
// With a progress record, each path found is reported as it is found,
// else, when out.keep_rows, its row is kept in out.rows.
void decompose_rect(const lumaric_bitmap_t *bm, rect_s r, const lumaric_param_t *param,
                    progress_t *progress, point_buffer &buf, piece_paths &out) {
  lumaric_bitmap_t *copy = copy_rect(bm, r);
  if (!copy) {
    out.err = errno;
    return;
  }
  const int32_t ox = r.x0 / BM_WORDBITS * BM_WORDBITS, oy = r.y0;
  try {
    int32_t x = 0, y = copy->h - 1;
    while (find_next_pixel(copy, &x, &y) == 0) {
      // black in the copy, but a hole is white in the caller's bitmap
      int32_t sign = bm_get_pixel(bm, x + ox, y + oy) ? '+' : '-';
      // The boundary is followed in the worker's buffer, and a path made
      // only of one big enough to keep; only what a path keeps is charged
      // to the memory budget: its points and records.
      budget_hold();
      int32_t area;
      const int32_t len =
          follow_boundary(copy, x, y + 1, sign, param->turnpolicy, ox, oy, buf, &area);
      if (len >= 0) xor_points(copy, buf.pt, len);
      path_t *p = nullptr;
      const bool keep = len >= 0 && area > param->turdsize;
      if (keep &&
          budget_charge(sizeof(path_t) + sizeof(privpath_t) + (size_t)len * sizeof(point_t))) {
        p = path_new();
        point_t *pt =
            p ? static_cast<point_t *>(lumaric_realloc(nullptr, 0, (size_t)len * sizeof(point_t)))
              : nullptr;
        if (pt) {
          std::memcpy(pt, buf.pt, (size_t)len * sizeof(point_t));
          p->priv->pt = pt;
          p->priv->len = len;
          p->area = area;
          p->sign = sign;
        }
      }
      budget_held();
      if (len < 0 || (keep && !(p && p->priv->pt))) {
        out.err = errno;
        path_free(p);
        break;
      }
      if (p) out.found.push_back(p);
      if (progress)
        progress_report(1 - (double)(y + oy) / bm->h, progress);
      else if (out.keep_rows)
        out.rows.push_back(y + oy);
    }
  } catch (const std::bad_alloc &) {
    out.err = ENOMEM;
  }
  if (!out.err) {
    for (size_t k = 0; k < out.found.size(); k++)
      out.found[k]->next = k + 1 < out.found.size() ? out.found[k + 1] : nullptr;
    // The scan has found every path, so the copy is all white now: each
    // path's inversion whitened its area and what it blackened lay ahead.
    if (!out.found.empty()) nest_paths(out.found[0], copy);
    for (path_t *p : out.found)
      for (int32_t k = 0; k < p->priv->len; k++) {
        p->priv->pt[k].x += ox;
        p->priv->pt[k].y += oy;
      }
  }
  bm_free(copy);
}

// Scan order of the pixels where paths start, rows top down, then columns,
// as a key that sorts ascending (0 <= x, y < 2^31).
uint64_t found_key(const path_t *a) {
  const point_t &p = a->priv->pt[0];
  return (uint64_t)(uint32_t)(INT32_MAX - p.y) << 32 | (uint32_t)p.x;
}

// Hand the paths over as one list, flat and in the tree, in the order
// found; the sort keys are held beside the paths, which spares the sort a
// walk to each path's points.
void take_paths(std::vector<path_t *> &&top, std::vector<piece_paths> &pieces, path_t **plistp) {
  std::vector<std::pair<uint64_t, path_t *>> keyed(top.size());
  for (size_t k = 0; k < top.size(); k++) keyed[k] = {found_key(top[k]), top[k]};
  std::sort(keyed.begin(), keyed.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t k = 0; k < top.size(); k++) top[k] = keyed[k].second;
  for (size_t k = 0; k < top.size(); k++)
    top[k]->sibling = k + 1 < top.size() ? top[k + 1] : nullptr;
  *plistp = top.empty() ? nullptr : top[0];
  flatten_tree(*plistp);
  for (piece_paths &pp : pieces) pp.found.clear();
}

} // namespace

int bm_to_pathlist(const lumaric_bitmap_t *bm, path_t **plistp, const lumaric_param_t *param,
                   progress_t *progress) {
  // An image without pixels has no paths: none of its rows is walked.
  if (bm->w == 0 || bm->h == 0) {
    *plistp = nullptr;
    progress_report(1.0, progress);
    return 0;
  }
  const int workers = thread_count(param->threads);
  try {
    // Boxes that white gaps separate hold paths that never meet: neither
    // reads a pixel the other inverts, and neither lies inside the other.
    // Traced each on its own, they give the paths the whole bitmap gives;
    // the top of each box's tree is merged in the order the scan finds them.
    std::vector<rect_s> rects;
    if (workers > 1)
      cut_bitmap(bm, workers, rects);
    else
      rects.push_back({0, 0, bm->w, bm->h});
    std::vector<piece_paths> pieces(rects.size());
    const bool live = rects.size() == 1;
    // the largest boxes first, so that none is left for last
    std::vector<int> order(rects.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = (int)k;
    auto pixels = [&](int k) {
      return (int64_t)(rects[k].x1 - rects[k].x0) * (rects[k].y1 - rects[k].y0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return pixels(a) > pixels(b); });
    // each worker follows boundaries in a buffer of its own
    std::vector<point_buffer> bufs((size_t)(workers < (int)rects.size() ? workers : rects.size()));
    run_items((int)rects.size(), workers, [&](int i, int w) {
      int k = order[(size_t)i];
      pieces[k].keep_rows = progress->callback != nullptr;
      decompose_rect(bm, rects[k], param, live ? progress : nullptr, bufs[(size_t)w], pieces[k]);
    });
    std::vector<path_t *> top;
    std::vector<int32_t> rows;
    for (piece_paths &pp : pieces) {
      if (pp.err) {
        errno = pp.err;
        return -1;
      }
      for (path_t *p = pp.found.empty() ? nullptr : pp.found[0]; p; p = p->sibling)
        top.push_back(p);
      if (progress->callback) rows.insert(rows.end(), pp.rows.begin(), pp.rows.end());
    }
    std::sort(rows.begin(), rows.end(), std::greater<int32_t>());
    take_paths(std::move(top), pieces, plistp);
    for (int32_t y : rows) progress_report(1 - (double)y / bm->h, progress);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  progress_report(1.0, progress);
  return 0;
}
