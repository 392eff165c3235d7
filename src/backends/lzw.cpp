// Purpose: LZW encoder for the PostScript LZWDecode filter.
//
// Codes 0-255 are single bytes, 256 clears the table, 257 ends the data, and
// new strings take codes from 258 up to 4093. Each code is written with the
// width of the next free code at the moment of writing (9 bits up to 511, 10
// up to 1023, 11 up to 2047, then 12): the decoder widens its codes one entry
// early, which is the LZWDecode default. When the table would reach 4094 the
// pending code and a clear code go out at 12 bits and a fresh table starts.
//
// The dictionary is one flat hash table of (prefix code, byte) -> code,
// allocated once per stream and emptied at each reset: no allocation per
// string, and one probe sequence per input byte.
#include "backends/lzw.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int LZW_CLEAR = 256;  // clear-table code
constexpr int LZW_EOD = 257;    // end-of-data code
constexpr int LZW_FIRST = 258;  // first code of a multi-byte string
constexpr int LZW_LIMIT = 4094; // the table is reset instead of assigning this

constexpr int HASH_SIZE = 8192; // a power of two, twice the number of codes

struct lzw_state_s {
  int code;      // next free code
  int match;     // code of the string matched so far; -1 before the first byte
  uint32_t bits; // pending output bits, next bit out is bit 31
  int nbits;     // number of pending bits
  int finished;  // end-of-data code placed in bits
  // The strings of two or more bytes: key (prefix << 8 | byte) + 1, 0 when
  // the slot is free, and the string's code.
  uint32_t key[HASH_SIZE];
  uint16_t value[HASH_SIZE];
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

void lzw_clear_table(lzw_state_s *st) { std::memset(st->key, 0, sizeof st->key); }

// The slot of the string prefix + c: where it is, or the free slot where it
// goes.
int lzw_slot(const lzw_state_s *st, uint32_t k) {
  uint32_t h = (k * 2654435761u) >> (32 - 13);
  while (st->key[h] != 0 && st->key[h] != k) h = (h + 1) & (HASH_SIZE - 1);
  return (int)h;
}

// Encodes one input byte.
void lzw_step(lzw_state_s *st, unsigned char c) {
  if (st->match < 0) { // first byte of the stream
    lzw_emit(LZW_CLEAR, st);
    st->match = c;
    return;
  }
  uint32_t k = (((uint32_t)st->match << 8) | c) + 1;
  int slot = lzw_slot(st, k);
  if (st->key[slot] == k) {
    st->match = st->value[slot];
    return;
  }
  if (st->code < LZW_LIMIT) {
    lzw_emit(st->match, st);
    st->key[slot] = k;
    st->value[slot] = (uint16_t)st->code;
    st->code++;
    st->match = c;
    return;
  }
  // The table is full: write the pending code, clear, start a new table.
  lzw_emit(st->match, st);
  st->code = 4095;
  lzw_emit(LZW_CLEAR, st);
  lzw_clear_table(st);
  st->code = LZW_FIRST;
  st->match = c;
}

// Places the last code and the end-of-data code in the pending bits.
void lzw_finish(lzw_state_s *st) {
  if (st->match >= 0) {
    lzw_emit(st->match, st);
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
  lzw_state_s *st = new (std::nothrow) lzw_state_s;
  if (!s || !st) {
    delete s;
    delete st;
    errno = ENOMEM;
    return nullptr;
  }
  st->code = LZW_FIRST;
  st->match = -1;
  st->bits = 0;
  st->nbits = 0;
  st->finished = 0;
  lzw_clear_table(st);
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
      lzw_step(st, *s->next_in);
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
  delete st;
  delete s;
}
