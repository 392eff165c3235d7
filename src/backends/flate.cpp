// Purpose: the stream encoders under the PostScript, EPS and PDF writers.
//
// A writer hands every piece of text to its encoder, either clear (written
// unchanged) or filtered. Consecutive filtered pieces form one stretch that
// is compressed as a single stream; the next clear piece (possibly empty)
// finishes the stretch first. The encoder counts the bytes it writes, which
// the PDF writer uses for its cross-reference offsets.
#include "backends/flate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "backends/lzw.h"

namespace {
constexpr int OUTBUF_SIZE = 1000; // compressed output goes out in chunks of this size
constexpr size_t BATCH = 1 << 16; // filtered text is deflated in batches of this size
} // namespace

// ---- the stretch protocol ------------------------------------------------------

void stream_encoder::ship(sink_t *out, int filter, const char *s, int len) {
  if (failed) return;
  if (filter) {
    if (!fstate) {
      open(out);
      fstate = 1;
    }
    encode(out, reinterpret_cast<const unsigned char *>(s), len);
  } else {
    if (fstate) {
      finish(out);
      fstate = 0;
    }
    if (len > 0) out->put(s, (size_t)len);
    total += (unsigned long)(len > 0 ? len : 0);
  }
}

void stream_encoder::fail(int errnum, std::string msg) {
  if (failed) return;
  failed = 1;
  err = errnum;
  message = std::move(msg);
}

// ---- ASCII85 -------------------------------------------------------------------

// Writes one character; after the 71st character of a line, a newline.
void stream_encoder::a85spool(sink_t *out, int c) {
  out->putc((char)c);
  total++;
  if (++a85col < 71) return;
  out->putc('\n');
  total++;
  a85col = 0;
}

// Encodes the group of n (1 to 4) bytes in a85buf: a zero full group as "z",
// otherwise the first n + 1 of the five base-85 digits of the zero-padded group.
void stream_encoder::a85out(sink_t *out, int n) {
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) word = (word << 8) | (i < n ? (a85buf[i] & 0xff) : 0);
  if (n == 4 && word == 0) {
    a85spool(out, 'z');
    return;
  }
  char digit[5];
  for (int i = 4; i >= 0; i--) {
    digit[i] = (char)('!' + word % 85);
    word /= 85;
  }
  for (int i = 0; i <= n; i++) a85spool(out, digit[i]);
}

void stream_encoder::a85write(sink_t *out, const unsigned char *p, int len) {
  for (int i = 0; i < len; i++) {
    a85buf[a85n++] = p[i];
    if (a85n == 4) {
      a85out(out, 4);
      a85n = 0;
    }
  }
}

void stream_encoder::a85finish(sink_t *out) {
  if (a85n > 0) a85out(out, a85n);
  a85n = 0;
  out->puts("~>\n");
  total += 3;
}

// The line that makes a PostScript interpreter decode the rest of the
// stretch; the ASCII85 counters start afresh.
void stream_encoder::write_decode_line(sink_t *out, const char *line) {
  a85n = 0;
  a85col = 0;
  out->puts(line);
  total += std::strlen(line);
}

namespace {

// Everything passes unchanged.
class plain_encoder final : public stream_encoder {
protected:
  void open(sink_t *) override {}
  void encode(sink_t *out, const unsigned char *p, int len) override {
    if (len <= 0) return;
    out->put(reinterpret_cast<const char *>(p), (size_t)len);
    total += (unsigned long)len;
  }
  void finish(sink_t *) override {}
};

// zlib format, deflate level 9; the output is written raw (PDF) or through
// ASCII85 (PostScript level 3, when a decoding line is given).  Filtered
// text is collected and deflated in large batches: deflate without flushing
// gives the same stream however its input is divided.
class zlib_encoder final : public stream_encoder {
public:
  explicit zlib_encoder(const char *line) : decode_line(line) {}
  ~zlib_encoder() override {
    if (active) deflateEnd(&c_stream);
  }

protected:
  void open(sink_t *out) override {
    if (decode_line) write_decode_line(out, decode_line);
    c_stream = z_stream{};
    int r = deflateInit(&c_stream, 9);
    if (r != Z_OK) {
      zfail("deflateInit", r);
      return;
    }
    active = true;
    batch.clear();
  }

  void encode(sink_t *out, const unsigned char *p, int len) override {
    if (len <= 0) return;
    if (batch.size() + (size_t)len > BATCH) deflate_batch(out);
    if ((size_t)len >= BATCH) {
      deflate_input(out, p, (size_t)len);
      return;
    }
    batch.insert(batch.end(), p, p + len);
  }

  void finish(sink_t *out) override {
    if (!active) return;
    deflate_batch(out);
    if (failed) return;
    int r;
    do {
      r = deflate_chunk(out, Z_FINISH);
      if (r != Z_OK && r != Z_STREAM_END) {
        zfail("deflate", r);
        return;
      }
    } while (r != Z_STREAM_END);
    deflateEnd(&c_stream);
    active = false;
    if (decode_line) a85finish(out);
  }

private:
  const char *decode_line;
  z_stream c_stream{};
  bool active = false;
  std::vector<unsigned char> batch;
  unsigned char outbuf[OUTBUF_SIZE];

  void deflate_batch(sink_t *out) {
    if (batch.empty()) return;
    deflate_input(out, batch.data(), batch.size());
    batch.clear();
  }

  void deflate_input(sink_t *out, const unsigned char *p, size_t len) {
    if (!active) return;
    c_stream.next_in = const_cast<Bytef *>(p);
    c_stream.avail_in = (uInt)len;
    do {
      int r = deflate_chunk(out, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible; not a failure.
      if (r != Z_OK && r != Z_BUF_ERROR) {
        zfail("deflate", r);
        return;
      }
    } while (c_stream.avail_out == 0);
  }

  // One deflate call into a fresh output chunk; the produced bytes are
  // passed on. Returns deflate's result.
  int deflate_chunk(sink_t *out, int flush) {
    c_stream.next_out = outbuf;
    c_stream.avail_out = OUTBUF_SIZE;
    int r = deflate(&c_stream, flush);
    int n = OUTBUF_SIZE - (int)c_stream.avail_out;
    if (decode_line) {
      a85write(out, outbuf, n);
    } else if (n > 0) {
      out->put(reinterpret_cast<const char *>(outbuf), (size_t)n);
      total += (unsigned long)n;
    }
    return r;
  }

  void zfail(const char *what, int r) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s: %s (%d)\n", what, c_stream.msg ? c_stream.msg : "", r);
    fail(r == Z_MEM_ERROR ? ENOMEM : EIO, buf);
    if (active) deflateEnd(&c_stream);
    active = false;
  }
};

// zlib format as the zlib encoder writes it, each stretch collected whole
// and compressed in one call of libdeflate at level FAST_LEVEL.
class fast_zlib_encoder final : public stream_encoder {
public:
  explicit fast_zlib_encoder(const char *line) : decode_line(line) {}

protected:
  void open(sink_t *out) override {
    if (decode_line) write_decode_line(out, decode_line);
    text.clear();
  }

  void encode(sink_t *, const unsigned char *p, int len) override {
    if (len <= 0) return;
    try {
      text.insert(text.end(), p, p + len);
    } catch (const std::bad_alloc &) {
      fail(ENOMEM, "deflate: out of memory\n");
    }
  }

  void finish(sink_t *out) override {
    if (failed) return;
    static constexpr int FAST_LEVEL = 6;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> c(
        libdeflate_alloc_compressor(FAST_LEVEL), libdeflate_free_compressor);
    std::vector<unsigned char> packed;
    size_t n = 0;
    try {
      if (c) packed.resize(libdeflate_zlib_compress_bound(c.get(), text.size()));
    } catch (const std::bad_alloc &) {
      c.reset();
    }
    if (c)
      n = libdeflate_zlib_compress(c.get(), text.data(), text.size(), packed.data(), packed.size());
    if (n == 0) {
      fail(ENOMEM, "deflate: out of memory\n");
      return;
    }
    std::vector<unsigned char>().swap(text);
    if (decode_line) {
      for (size_t k = 0; k < n; k += BATCH)
        a85write(out, packed.data() + k, (int)(n - k < BATCH ? n - k : BATCH));
      a85finish(out);
    } else {
      out->put(reinterpret_cast<const char *>(packed.data()), n);
      total += (unsigned long)n;
    }
  }

private:
  const char *decode_line;
  std::vector<unsigned char> text;
};

// LZW, then ASCII85 (PostScript level 2).
class lzw_encoder final : public stream_encoder {
public:
  ~lzw_encoder() override { lzw_free(s); }

protected:
  void open(sink_t *out) override {
    write_decode_line(out, "currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n");
    lzw_free(s);
    s = lzw_init();
    if (!s) lzw_fail("lzw_init");
  }

  void encode(sink_t *out, const unsigned char *p, int len) override {
    if (!s) return;
    s->next_in = p;
    s->avail_in = len;
    run(out, LZW_MORE);
  }

  void finish(sink_t *out) override {
    if (!s) return;
    s->next_in = nullptr;
    s->avail_in = 0;
    run(out, LZW_FINISH);
    if (failed) return;
    a85finish(out);
    lzw_free(s);
    s = nullptr;
  }

private:
  lzw_stream_t *s = nullptr;
  unsigned char outbuf[OUTBUF_SIZE];

  // Compresses into fresh chunks while the previous chunk was filled.
  void run(sink_t *out, int mode) {
    do {
      s->next_out = outbuf;
      s->avail_out = OUTBUF_SIZE;
      if (lzw_compress(s, mode)) {
        lzw_fail("lzw_compress");
        return;
      }
      a85write(out, outbuf, OUTBUF_SIZE - s->avail_out);
    } while (s->avail_out == 0);
  }

  void lzw_fail(const char *what) {
    int e = errno;
    fail(e, std::string(what) + ": " + std::strerror(e) + "\n");
    lzw_free(s);
    s = nullptr;
  }
};

// ASCII85 alone.
class a85_encoder final : public stream_encoder {
protected:
  void open(sink_t *out) override {
    write_decode_line(out, "currentfile /ASCII85Decode filter cvx exec\n");
  }
  void encode(sink_t *out, const unsigned char *p, int len) override { a85write(out, p, len); }
  void finish(sink_t *out) override { a85finish(out); }
};

} // namespace

int encoder_result(writer_t *w, const stream_encoder &e) {
  if (!e.failed) return 0;
  w->message = e.message;
  errno = e.err;
  return 1;
}

std::unique_ptr<stream_encoder> encoder_new(encoder_kind kind, bool fast) {
  const char *flate_line = "currentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n";
  switch (kind) {
  case ENCODER_ZLIB:
    if (fast) return std::make_unique<fast_zlib_encoder>(nullptr);
    return std::make_unique<zlib_encoder>(nullptr);
  case ENCODER_FLATE_A85:
    if (fast) return std::make_unique<fast_zlib_encoder>(flate_line);
    return std::make_unique<zlib_encoder>(flate_line);
  case ENCODER_LZW_A85:
    return std::make_unique<lzw_encoder>();
  case ENCODER_A85:
    return std::make_unique<a85_encoder>();
  case ENCODER_NONE:
    break;
  }
  return std::make_unique<plain_encoder>();
}
