// The writers as a library: the output sink, numbers written without printf
// (the same bytes as printf), and two outputs written at the same time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "backends/numtext.h"
#include "backends/writer.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using testsupport::append_bytes;

// ---- sink ----------------------------------------------------------------------

TEST(Sink, PiecesOfEverySizeArriveInOrder) {
  std::string want;
  std::string got = testsupport::sink_output([&](sink_t *s) {
    for (int i = 0; i < 5000; i++) {
      // Lengths run from 0 to 36, so every 37th piece is empty and must add nothing. Lengths and
      // letters repeat out of step, together only after 37 * 26 = 962 pieces, so neighbouring
      // pieces that change places show up in the comparison.
      std::string piece(i % 37, (char)('a' + i % 26));
      s->put(piece);
      want += piece;
      s->putc('\n');
      want += '\n';
    }
    std::string big(3 * sink_t::BUFSIZE + 5, 'x'); // past the buffer in one piece
    s->put(big);
    want += big;
    // The result is the full length without a terminator: 3 characters for "42-" plus 1000 for the
    // y's.
    EXPECT_EQ(s->printf("%d-%s", 42, std::string(1000, 'y').c_str()), 1003);
    want += "42-" + std::string(1000, 'y');
  });
  EXPECT_EQ(got, want);
}

// The callback fails once 100000 bytes have arrived: the error and its errno
// stay, and nothing more is handed on.
struct failing_target {
  std::string bytes;
  int calls_after_failure = 0;
  // Static, so that it can be passed as a plain function pointer; the object itself travels
  // through ctx.
  static int write(void *ctx, const char *data, size_t len) {
    auto *t = static_cast<failing_target *>(ctx);
    // The size is tested before the append, so a write that starts at 99999 bytes is still taken
    // whole and the total may end above 100000. A refused write stores nothing.
    if (t->bytes.size() >= 100000) {
      t->calls_after_failure++;
      errno = ENOSPC;
      return -1;
    }
    t->bytes.append(data, len);
    return 0;
  }
};

TEST(Sink, FirstFailureIsKeptAndTheRestDropped) {
  failing_target t;
  sink_t s(failing_target::write, &t);
  std::string chunk(1000, 'z');
  // Offers 500 * 1000 = 500000 bytes, five times the limit, without looking at any result. The
  // failure happens somewhere in this loop and must still be known at the flush below.
  for (int i = 0; i < 500; i++) s.put(chunk);
  EXPECT_EQ(s.flush(), -1);
  EXPECT_EQ(s.err, ENOSPC);
  // Exactly one: the call that returned the error counts itself, and a retry or a later chunk
  // handed on would make it two.
  EXPECT_EQ(t.calls_after_failure, 1);
  EXPECT_LT(t.bytes.size(), 500000u);
}

TEST(Sink, StreamErrorsCarryTheirErrno) {
  // On Linux this device opens normally but refuses written data with ENOSPC, which gives a real
  // stdio error without filling a disk.
  FILE *f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  {
    // The inner scope ends the sink before the stream is closed, so the sink never outlives the
    // FILE it writes to.
    sink_t s(f);
    s.puts("some text");
    // Stdio would buffer a text this short and report success, so the error appears only if the
    // sink's flush also pushes the stream's own buffer out.
    EXPECT_EQ(s.flush(), -1);
    EXPECT_EQ(s.err, ENOSPC);
  }
  std::fclose(f);
}

TEST(Sink, StreamAdapterFeedsTheSink) {
  std::string got = testsupport::sink_output([](sink_t *s) {
    s->puts("head ");
    FILE *f = sink_stream(s);
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %s", 7, "seven");
    // Closing comes before the next puts because stdio may hold the formatted text until then;
    // otherwise " tail" could arrive ahead of "7 seven". The sink itself must stay usable after
    // the close.
    std::fclose(f);
    s->puts(" tail");
  });
  EXPECT_EQ(got, "head 7 seven tail");
}

// ---- numbers without printf ---------------------------------------------------------

std::string printf_text(const char *fmt, int precision, double v) {
  // The longest text is -DBL_MAX with 20 decimals: a sign, 309 digits, the point and 20 digits
  // make 331 characters, so nothing is cut off.
  char buf[500];
  // The formats contain "*", which takes the precision as an int argument ahead of the value.
  std::snprintf(buf, sizeof buf, fmt, precision, v);
  return buf;
}

// Built from data() and size(), so no terminating zero is assumed and a wrong size fails the
// comparison.
std::string text(const numtext &t) { return std::string(t.data(), t.size()); }

// Integers as "%ld", doubles as "%.<p>f" and "%.6e": the values at the
// edges of the formats (signed zeros and NaNs, infinities, the extremes,
// decimal ties, subnormals) and a sweep over random bit patterns.
TEST(Numtext, SameBytesAsPrintf) {
  // LONG_MIN has no positive counterpart in long, so a conversion that simply negates first would
  // overflow on it.
  for (long v :
       {0L, 1L, -1L, 9L, 10L, -10L, 123456789L, LONG_MAX, LONG_MIN, 4000000000000000000L}) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%ld", v);
    EXPECT_EQ(text(numtext() << v), buf);
  }
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 NAN,
                                 -NAN,
                                 INFINITY,
                                 -INFINITY,
                                 DBL_MAX,
                                 -DBL_MAX,
                                 DBL_MIN,
                                 5e-324,
                                 0.5,
                                 1.5,
                                 2.5,
                                 0.125,
                                 0.0000005,
                                 1e-7,
                                 -0.0000015,
                                 1e22,
                                 123456.1234565,
                                 0.1,
                                 2.675,
                                 -999.9995,
                                 1e9,
                                 999999999.95,
                                 -0.04,
                                 0.05,
                                 4503599627370495.5,
                                 1234.5678,
                                 8388608.25,
                                 0.3};
  // beside the ties of coordinates, a few ulps either way
  for (double tie : {0.25, 0.35, 1.005, 2.5, 1000.05, 99999.995, 12345.5}) {
    // The tie itself is not added, only its neighbours. Both values keep moving, so the four
    // rounds give the doubles one to four steps away on each side, each with both signs: 16 values
    // per tie.
    double below = tie, above = tie;
    for (int k = 0; k < 4; k++) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      doubles.insert(doubles.end(), {below, above, -below, -above});
    }
  }
  // The seed is fixed and the standard prescribes this generator's sequence, so a failing value
  // comes back on every run.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; i++) {
    uint64_t bits = rng();
    double v;
    // Copying the bytes reinterprets the pattern without breaking the aliasing rules; any double
    // can result, NaNs and subnormals included.
    std::memcpy(&v, &bits, sizeof v);
    doubles.push_back(v);
    // The shift leaves 40 bits, which a double holds exactly, and the divisor is a power of two
    // from 1 to 2^30, so the quotient is exact too: 5 over 2 gives 2.5.
    doubles.push_back((double)(int64_t)(bits >> 24) / (double)(1u << (bits % 31))); // coordinates
  }
  for (double v : doubles) {
    for (int p = 0; p <= 20; p++) {
      numtext t;
      t.fixed(v, p);
      // An assertion that stops the test, since more than 40000 values at 21 precisions could
      // otherwise flood the log.
      ASSERT_EQ(text(t), printf_text("%.*f", p, v)) << p;
    }
    numtext e;
    e.scientific(v, 6);
    ASSERT_EQ(text(e), printf_text("%.*e", 6, v));
  }
}

// ---- two outputs at once --------------------------------------------------------------

struct traced {
  lumaric_param_t *param = lumaric_param_default();
  lumaric_state_t *st = nullptr;
  explicit traced(const std::vector<std::string> &picture) {
    lumaric_bitmap_t *bm = testsupport::bitmap_from_picture(picture);
    // The state is used long after the bitmap is freed on the next line, so it must not depend on
    // the bitmap's memory.
    st = lumaric_trace(param, bm);
    bm_free(bm);
  }
  ~traced() {
    lumaric_state_free(st);
    lumaric_param_free(param);
  }
};

// Every backend, twice: two writers with different settings, their calls
// interleaved, write what each writes alone.
TEST(Writers, TwoOutputsAtOnceAreEachAsAlone) {
  traced t({"..........", ".####..##.", ".#..#..##.", ".####.....", "......###.", "......#.#.",
            "......###."});
  ASSERT_TRUE(t.st && t.st->plist);
  // The geometry matches the picture, 10 columns by 7 rows. The copy is then scaled by 2, so the
  // writers differ in geometry as well as in settings.
  imginfo_t ga = testsupport::identity_geometry<imginfo_t>(10, 7), gb = ga;
  trans_rescale(&gb.trans, 2);
  writer_settings_t a, b;
  a.pslevel = 3;
  b.longcoding = 1;
  b.unit = 3;
  b.opaque = 1;
  b.grouping = 2;
  // The table ends at the entry whose name is null.
  for (const backend_t *be = backend; be->name; be++) {
    auto alone = [&](const writer_settings_t &set, const imginfo_t &g) {
      testsupport::mem_writer m(set, be);
      EXPECT_EQ(writer_init(&m.w), 0);
      EXPECT_EQ(writer_page(&m.w, t.st->plist, &g), 0);
      // Only backends that accept several pages get a second one; the interleaved run below must
      // use the same page count for the outputs to be comparable.
      if (be->multi) {
        EXPECT_EQ(writer_page(&m.w, t.st->plist, &g), 0);
      }
      EXPECT_EQ(writer_term(&m.w), 0);
      return m.str();
    };
    std::string want_a = alone(a, ga), want_b = alone(b, gb);
    testsupport::mem_writer ma(a, be), mb(b, be);
    EXPECT_EQ(writer_init(&ma.w), 0);
    EXPECT_EQ(writer_init(&mb.w), 0);
    for (int page = 0; page < (be->multi ? 2 : 1); page++) {
      EXPECT_EQ(writer_page(&ma.w, t.st->plist, &ga), 0);
      EXPECT_EQ(writer_page(&mb.w, t.st->plist, &gb), 0);
    }
    // One writer ends while the other is still open, so anything shared that this call released or
    // reset would show in the output of the one that ends last.
    EXPECT_EQ(writer_term(&mb.w), 0);
    EXPECT_EQ(writer_term(&ma.w), 0);
    EXPECT_EQ(ma.str(), want_a) << be->name;
    EXPECT_EQ(mb.str(), want_b) << be->name;
    // Guards the test itself: if the two lone outputs were equal, settings leaking from one writer
    // into the other would go unnoticed.
    EXPECT_NE(want_a, want_b) << be->name;
  }
}

} // namespace
