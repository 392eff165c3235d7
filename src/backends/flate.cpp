// Purpose: the stream encoders under the PostScript, EPS and PDF writers.
//
// A writer hands every piece of text to one encoder, either clear (written
// unchanged) or filtered. Consecutive filtered pieces form one stretch that
// is compressed as a single stream; the next clear piece (possibly empty)
// finishes the stretch first. Every call returns the bytes it wrote, which
// the PDF writer sums up for its cross-reference offsets.
#include "flate.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lzw.h"

namespace {

constexpr int OUTBUF_SIZE = 1000; // compressed output goes out in chunks of this size

// ---- ASCII85 ---------------------------------------------------------------

// Shared by the three ASCII85 encoders; only one is in use per file.
unsigned a85buf[4]; // bytes of the group being collected
int a85n;           // bytes collected in the group
int a85col;         // characters on the current output line

void a85reset() {
  a85n = 0;
  a85col = 0;
}

// Writes one character; after the 71st character of a line, a newline.
int a85spool(FILE *f, int c) {
  std::fputc(c, f);
  if (++a85col < 71) return 1;
  std::fputc('\n', f);
  a85col = 0;
  return 2;
}

// Encodes the group of n (1 to 4) bytes in a85buf: a zero full group as "z",
// otherwise the first n + 1 of the five base-85 digits of the zero-padded group.
int a85out(FILE *f, int n) {
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) word = (word << 8) | (i < n ? (a85buf[i] & 0xff) : 0);
  if (n == 4 && word == 0) return a85spool(f, 'z');
  char digit[5];
  for (int i = 4; i >= 0; i--) {
    digit[i] = (char)('!' + word % 85);
    word /= 85;
  }
  int count = 0;
  for (int i = 0; i <= n; i++) count += a85spool(f, digit[i]);
  return count;
}

int a85write(FILE *f, const unsigned char *p, int len) {
  int count = 0;
  for (int i = 0; i < len; i++) {
    a85buf[a85n++] = p[i];
    if (a85n == 4) {
      count += a85out(f, 4);
      a85n = 0;
    }
  }
  return count;
}

int a85finish(FILE *f) {
  int count = 0;
  if (a85n > 0) count += a85out(f, a85n);
  a85n = 0;
  std::fputs("~>\n", f);
  return count + 3;
}

// ---- the stretch protocol ----------------------------------------------------

// One encoder that keeps stretches: what it does when a stretch opens, for each
// filtered piece, and when the stretch is finished.
class stretch_encoder {
public:
  int fstate = 0; // 1 while a filtered stretch is open

  // Passes a piece through the encoder; returns the bytes written to f.
  int ship(FILE *f, int filter, const char *s, int len) {
    int count = 0;
    if (filter) {
      if (!fstate) {
        count += open(f);
        fstate = 1;
      }
      count += encode(f, reinterpret_cast<const unsigned char *>(s), len);
    } else {
      if (fstate) {
        count += finish(f);
        fstate = 0;
      }
      count += dummy_xship(f, 0, s, len);
    }
    return count;
  }

protected:
  explicit stretch_encoder(const char *line) : decode_line(line) {}
  ~stretch_encoder() = default;

  // The line that makes a PostScript interpreter decode the rest of the
  // stretch, or null (PDF streams need none).
  const char *decode_line;

  int write_decode_line(FILE *f) {
    if (!decode_line) return 0;
    a85reset();
    return std::fprintf(f, "%s", decode_line);
  }

  virtual int open(FILE *f) = 0;
  virtual int encode(FILE *f, const unsigned char *p, int len) = 0;
  virtual int finish(FILE *f) = 0;
};

// zlib format, deflate level 9; the output is written raw (PDF) or through
// ASCII85 (PostScript level 3, when a decoding line is given).
class zlib_encoder final : public stretch_encoder {
public:
  explicit zlib_encoder(const char *line) : stretch_encoder(line) {}

protected:
  int open(FILE *f) override {
    int count = write_decode_line(f);
    c_stream = z_stream{};
    c_stream.zalloc = Z_NULL;
    c_stream.zfree = Z_NULL;
    c_stream.opaque = Z_NULL;
    int r = deflateInit(&c_stream, 9);
    if (r != Z_OK) fatal("deflateInit", r);
    return count;
  }

  int encode(FILE *f, const unsigned char *p, int len) override {
    c_stream.next_in = const_cast<Bytef *>(p);
    c_stream.avail_in = (uInt)len;
    int count = 0;
    do {
      int r = deflate_chunk(f, Z_NO_FLUSH, count);
      // Z_BUF_ERROR only says that no progress was possible (nothing new to
      // compress, as for an empty piece); it is not a failure.
      if (r != Z_OK && r != Z_BUF_ERROR) fatal("deflate", r);
    } while (c_stream.avail_out == 0);
    return count;
  }

  int finish(FILE *f) override {
    int count = 0;
    int r;
    do {
      r = deflate_chunk(f, Z_FINISH, count);
      if (r != Z_OK && r != Z_STREAM_END) fatal("deflate", r);
    } while (r != Z_STREAM_END);
    deflateEnd(&c_stream);
    if (decode_line) count += a85finish(f);
    return count;
  }

private:
  z_stream c_stream{};
  unsigned char outbuf[OUTBUF_SIZE];

  // One deflate call into a fresh output chunk; the produced bytes are
  // passed on and added to count. Returns deflate's result.
  int deflate_chunk(FILE *f, int flush, int &count) {
    c_stream.next_out = outbuf;
    c_stream.avail_out = OUTBUF_SIZE;
    int r = deflate(&c_stream, flush);
    int n = OUTBUF_SIZE - (int)c_stream.avail_out;
    if (decode_line)
      count += a85write(f, outbuf, n);
    else
      count += dummy_xship(f, 0, reinterpret_cast<const char *>(outbuf), n);
    return r;
  }

  [[noreturn]] void fatal(const char *what, int r) {
    std::fprintf(stderr, "%s: %s (%d)\n", what, c_stream.msg ? c_stream.msg : "", r);
    std::exit(2);
  }
};

// LZW, then ASCII85 (PostScript level 2).
class lzw_encoder final : public stretch_encoder {
public:
  lzw_encoder()
      : stretch_encoder("currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n") {}

protected:
  int open(FILE *f) override {
    int count = write_decode_line(f);
    s = lzw_init();
    if (!s) fatal("lzw_init");
    return count;
  }

  int encode(FILE *f, const unsigned char *p, int len) override {
    s->next_in = p;
    s->avail_in = len;
    return run(f, LZW_MORE);
  }

  int finish(FILE *f) override {
    s->next_in = nullptr;
    s->avail_in = 0;
    int count = run(f, LZW_FINISH);
    count += a85finish(f);
    lzw_free(s);
    s = nullptr;
    return count;
  }

private:
  lzw_stream_t *s = nullptr;
  unsigned char outbuf[OUTBUF_SIZE];

  // Compresses into fresh chunks while the previous chunk was filled.
  int run(FILE *f, int mode) {
    int count = 0;
    do {
      s->next_out = outbuf;
      s->avail_out = OUTBUF_SIZE;
      if (lzw_compress(s, mode)) fatal("lzw_compress");
      count += a85write(f, outbuf, OUTBUF_SIZE - s->avail_out);
    } while (s->avail_out == 0);
    return count;
  }

  [[noreturn]] static void fatal(const char *what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    std::exit(2);
  }
};

// ASCII85 alone.
class a85_encoder final : public stretch_encoder {
public:
  a85_encoder() : stretch_encoder("currentfile /ASCII85Decode filter cvx exec\n") {}

protected:
  int open(FILE *f) override { return write_decode_line(f); }
  int encode(FILE *f, const unsigned char *p, int len) override { return a85write(f, p, len); }
  int finish(FILE *f) override { return a85finish(f); }
};

zlib_encoder pdf_encoder(nullptr);
zlib_encoder flate_encoder("currentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n");
lzw_encoder lzw_enc;
a85_encoder a85_enc;

} // namespace

int dummy_xship(FILE *f, int, const char *s, int len) {
  if (len > 0) std::fwrite(s, 1, (size_t)len, f);
  return len;
}

int pdf_xship(FILE *f, int filter, const char *s, int len) {
  return pdf_encoder.ship(f, filter, s, len);
}
int flate_xship(FILE *f, int filter, const char *s, int len) {
  return flate_encoder.ship(f, filter, s, len);
}
int lzw_xship(FILE *f, int filter, const char *s, int len) {
  return lzw_enc.ship(f, filter, s, len);
}
int a85_xship(FILE *f, int filter, const char *s, int len) {
  return a85_enc.ship(f, filter, s, len);
}
