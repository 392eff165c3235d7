// Purpose: LZW encoder for the PostScript LZWDecode filter.
//
// Codes 0-255 are single bytes, 256 clears the table, 257 ends the data, and
// new strings take codes from 258 up to 4093. Each code is written with the
// width of the next free code at the moment of writing (9 bits up to 511, 10
// up to 1023, 11 up to 2047, then 12): the decoder widens its codes one entry
// early, which is the LZWDecode default. When the table would reach 4094 the
// pending code and a clear code go out at 12 bits and a fresh table starts.
//
// The dictionary is a trie: each node is the string of its parent extended
// by one byte; child lists are searched linearly, new nodes go in front.
#include "lzw.h"

#include <cerrno>
#include <cstdint>
#include <new>

namespace {

constexpr int LZW_CLEAR = 256;  // clear-table code
constexpr int LZW_EOD = 257;    // end-of-data code
constexpr int LZW_FIRST = 258;  // first code of a multi-byte string
constexpr int LZW_LIMIT = 4094; // the table is reset instead of assigning this

struct lzw_node_s {
  unsigned char c;      // last byte of the string
  int code;             // the string's code
  lzw_node_s *children; // one-byte extensions
  lzw_node_s *next;     // next sibling
};

struct lzw_state_s {
  int code;          // next free code
  lzw_node_s *dict;  // first-level nodes, created as needed
  lzw_node_s *match; // string matched so far; null before the first byte
  uint32_t bits;     // pending output bits, next bit out is bit 31
  int nbits;         // number of pending bits
  int finished;      // end-of-data code placed in bits
};

// Number of significant bits of the next free code: the width of a code
// written now.
int lzw_width(int code) { return code < 512 ? 9 : code < 1024 ? 10 : code < 2048 ? 11 : 12; }

// Appends one code behind the pending bits. Callers keep fewer than 8 bits
// pending before a step, and a step writes at most two 12-bit codes, so the
// 32 bits never overflow.
void lzw_emit(int code, lzw_state_s *st) {
  int w = lzw_width(st->code);
  st->bits |= (uint32_t)code << (32 - st->nbits - w);
  st->nbits += w;
}

// Releases a node list with all descendants. Each node's children are
// spliced into the list behind it, so no recursion and no extra memory is
// needed however deep the trie is.
void lzw_free_dict(lzw_node_s *n) {
  while (n) {
    if (n->children) {
      lzw_node_s *last = n->children;
      while (last->next) last = last->next;
      last->next = n->next;
      n->next = n->children;
      n->children = nullptr;
    }
    lzw_node_s *next = n->next;
    delete n;
    n = next;
  }
}

lzw_node_s *lzw_new_node(unsigned char c, int code) {
  lzw_node_s *n = new (std::nothrow) lzw_node_s{c, code, nullptr, nullptr};
  if (!n) errno = ENOMEM;
  return n;
}

lzw_node_s *lzw_find(lzw_node_s *list, unsigned char c) {
  for (; list; list = list->next)
    if (list->c == c) return list;
  return nullptr;
}

// The first-level node for c, created when missing; null when memory runs out.
lzw_node_s *lzw_first_level(lzw_state_s *st, unsigned char c) {
  lzw_node_s *n = lzw_find(st->dict, c);
  if (!n && (n = lzw_new_node(c, c))) {
    n->next = st->dict;
    st->dict = n;
  }
  return n;
}

// Encodes one input byte. Every allocation happens before the state changes,
// so a failure (1, errno set) leaves the byte unconsumed and the state intact.
int lzw_step(lzw_state_s *st, unsigned char c) {
  if (!st->match) { // first byte of the stream
    lzw_node_s *n = lzw_first_level(st, c);
    if (!n) return 1;
    lzw_emit(LZW_CLEAR, st);
    st->match = n;
    return 0;
  }
  if (lzw_node_s *child = lzw_find(st->match->children, c)) {
    st->match = child;
    return 0;
  }
  if (st->code < LZW_LIMIT) {
    lzw_node_s *n = lzw_new_node(c, st->code);
    if (!n) return 1;
    lzw_node_s *first = lzw_first_level(st, c);
    if (!first) {
      delete n;
      return 1;
    }
    lzw_emit(st->match->code, st);
    n->next = st->match->children;
    st->match->children = n;
    st->code++;
    st->match = first;
    return 0;
  }
  // The table is full: write the pending code, clear, start a new table.
  lzw_node_s *first = lzw_new_node(c, c);
  if (!first) return 1;
  lzw_emit(st->match->code, st);
  st->code = 4095;
  lzw_emit(LZW_CLEAR, st);
  lzw_free_dict(st->dict);
  st->dict = first;
  st->code = LZW_FIRST;
  st->match = first;
  return 0;
}

// Places the last code and the end-of-data code in the pending bits.
void lzw_finish(lzw_state_s *st) {
  if (st->match) {
    lzw_emit(st->match->code, st);
    st->code++;
  } else {
    lzw_emit(LZW_CLEAR, st); // an empty stream still starts with a clear code
  }
  lzw_emit(LZW_EOD, st);
  st->finished = 1;
}

} // namespace

lzw_stream_t *lzw_init(void) {
  lzw_stream_t *s = new (std::nothrow) lzw_stream_t{nullptr, 0, nullptr, 0, nullptr};
  lzw_state_s *st = new (std::nothrow) lzw_state_s{LZW_FIRST, nullptr, nullptr, 0, 0, 0};
  if (!s || !st) {
    delete s;
    delete st;
    errno = ENOMEM;
    return nullptr;
  }
  s->internal = st;
  return s;
}

int lzw_compress(lzw_stream_t *s, int mode) {
  lzw_state_s *st = static_cast<lzw_state_s *>(s->internal);
  for (;;) {
    while (st->nbits >= 8 && s->avail_out > 0) {
      *s->next_out++ = (unsigned char)(st->bits >> 24);
      st->bits <<= 8;
      st->nbits -= 8;
      s->avail_out--;
    }
    if (st->nbits >= 8) return 0; // output space full
    if (st->finished) {
      // the last byte, filled with zero bits
      if (st->nbits > 0) {
        if (s->avail_out == 0) return 0;
        *s->next_out++ = (unsigned char)(st->bits >> 24);
        s->avail_out--;
        st->bits = 0;
        st->nbits = 0;
      }
      return 0;
    }
    if (s->avail_in > 0) {
      if (lzw_step(st, *s->next_in)) return 1;
      s->next_in++;
      s->avail_in--;
    } else if (mode == LZW_FINISH) {
      lzw_finish(st);
    } else {
      return 0;
    }
  }
}

void lzw_free(lzw_stream_t *s) {
  if (!s) return;
  lzw_state_s *st = static_cast<lzw_state_s *>(s->internal);
  if (st) lzw_free_dict(st->dict);
  delete st;
  delete s;
}
