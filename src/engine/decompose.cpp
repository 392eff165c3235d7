// Purpose: path decomposition.  Finds every black area and every hole of a
// bitmap, follows each boundary on the pixel lattice, drops specks and
// arranges the paths into the containment tree and the flat list.
//
// The work happens on a private copy of the bitmap: each traced area is
// inverted in it, which erases the area and turns its holes black, so the
// scan finds holes as areas of their own.  The copy is then reused as an
// all-white scratch bitmap for the containment tests.
#include "engine/decompose.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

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
bool turn_right(const lumaric_bitmap_t *bm, int32_t x, int32_t y, int32_t sign,
                int32_t turnpolicy) {
  switch (turnpolicy) {
  case TURN_RIGHT:
    return true;
  case TURN_BLACK:
    return sign == '+';
  case TURN_WHITE:
    return sign == '-';
  case TURN_RANDOM:
    return hash_bit(x, y) == 1;
  case TURN_MAJORITY:
    return majority(bm, x, y) == 1;
  case TURN_MINORITY:
    return majority(bm, x, y) == 0;
  default:
    return false;
  }
}

} // namespace

void clear_padding(lumaric_bitmap_t *bm) {
  int r = bm->w % BM_WORDBITS;
  if (r == 0) return;
  lumaric_word mask = BM_ALLBITS << (BM_WORDBITS - r);
  for (int32_t y = 0; y < bm->h; y++) *bm_index(bm, bm->w, y) &= mask;
}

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

path_t *trace_boundary(const lumaric_bitmap_t *bm, int32_t x0, int32_t y0, int32_t sign,
                       int32_t turnpolicy) {
  int32_t x = x0, y = y0, dirx = 0, diry = -1;
  point_t *pt = nullptr;
  int32_t len = 0, size = 0;
  uint64_t area = 0; // wraps harmlessly; the final sum is the enclosed area
  path_t *p;

  for (;;) {
    if (len == size) {
      // capacity 130, 299, 518, ...; len is an int32, so it stops there
      if (size == INT32_MAX) {
        errno = ENOMEM;
        goto fail;
      }
      double grown = 1.3 * ((double)size + 100);
      int32_t newsize = grown >= (double)INT32_MAX ? INT32_MAX : (int32_t)grown;
      void *q = lumaric_realloc(pt, (size_t)newsize * sizeof(point_t));
      if (!q) goto fail;
      pt = static_cast<point_t *>(q);
      size = newsize;
    }
    pt[len].x = x;
    pt[len].y = y;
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
      right = turn_right(bm, x, y, sign, turnpolicy);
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

  p = path_new();
  if (!p) goto fail;
  p->priv->pt = pt;
  p->priv->len = len;
  p->area = area <= INT32_MAX ? (int32_t)area : INT32_MAX;
  p->sign = sign;
  return p;

fail:
  int e = errno;
  std::free(pt);
  errno = e;
  return nullptr;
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

void xor_path(lumaric_bitmap_t *bm, const path_t *p) {
  int32_t len = p->priv->len;
  if (len <= 0) return;
  const point_t *pt = p->priv->pt;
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

void build_path_tree(path_t *plist, lumaric_bitmap_t *bm) {
  if (!plist) return;
  bm_zero(bm);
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

int bm_to_pathlist(const lumaric_bitmap_t *bm, path_t **plistp, const lumaric_param_t *param,
                   progress_t *progress) {
  // An image without pixels has no paths: none of its rows is walked.
  if (bm->w == 0 || bm->h == 0) {
    *plistp = nullptr;
    progress_report(1.0, progress);
    return 0;
  }
  lumaric_bitmap_t *copy = bm_copy(bm);
  if (!copy) return -1;
  clear_padding(copy);

  path_t *plist = nullptr, **tail = &plist;
  int32_t x = 0, y = copy->h - 1;
  while (find_next_pixel(copy, &x, &y) == 0) {
    // black in the copy, but a hole is white in the caller's bitmap
    int32_t sign = bm_get_pixel(bm, x, y) ? '+' : '-';
    path_t *p = trace_boundary(copy, x, y + 1, sign, param->turnpolicy);
    if (!p) {
      int e = errno;
      bm_free(copy);
      pathlist_free(plist);
      errno = e;
      return -1;
    }
    xor_path(copy, p);
    if (p->area <= param->turdsize) {
      path_free(p);
    } else {
      *tail = p;
      tail = &p->next;
    }
    if (copy->h > 0) progress_report(1 - (double)y / copy->h, progress);
  }

  build_path_tree(plist, copy);
  bm_free(copy);
  *plistp = plist;
  progress_report(1.0, progress);
  return 0;
}
