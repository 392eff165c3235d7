// Purpose: the output sink, the backend table with its lookups and usage
// lines, and the guarded entry points of the writers.
#include "backends/writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdio_ext.h>

#include "backends/backend_dxf.h"
#include "backends/backend_eps.h"
#include "backends/backend_geojson.h"
#include "backends/backend_pdf.h"
#include "backends/backend_pgm.h"
#include "backends/backend_svg.h"
#include "backends/backend_xfig.h"
#include "backends/flate.h"
#include "backends/ranges.h"
#include "common/name_lookup.h"

// ---- sink --------------------------------------------------------------------

sink_s::sink_s(FILE *f) : file(f), buf(new char[BUFSIZE]) {}

sink_s::sink_s(sink_write_f write, void *write_ctx)
    : fn(write), ctx(write_ctx), buf(new char[BUFSIZE]) {}

// Hands on what is still buffered, so the stream or ctx must still be usable here. The stream is
// neither flushed nor closed.
sink_s::~sink_s() { drain(); }

void sink_s::emit(const char *s, size_t len) {
  // The empty case keeps a drain of an empty buffer from calling the callback with nothing.
  if (err || len == 0) return;
  if (file) {
    // Cleared first so that a short write which sets no errno is recorded as EIO and not as some
    // older error.
    errno = 0;
    if (std::fwrite(s, 1, len, file) != len) err = errno ? errno : EIO;
  } else if (fn(ctx, s, len)) {
    err = errno ? errno : EIO;
  }
}

void sink_s::drain() {
  emit(buf.get(), n);
  // The buffer is emptied even after a failure, so put and putc always find room again and callers
  // can carry on without checking.
  n = 0;
}

void sink_s::put_slow(const char *s, size_t len) {
  // Draining first keeps the bytes in order. With 65000 bytes buffered, a piece of 1000 does not
  // fit in 65536: the 65000 go out and the 1000 start the buffer afresh. A piece of 65536 or more
  // skips the buffer.
  drain();
  if (len >= BUFSIZE) {
    emit(s, len);
  } else {
    std::memcpy(buf.get(), s, len);
    n = len;
  }
}

int sink_s::printf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = vprintf(fmt, args);
  va_end(args);
  return len;
}

int sink_s::vprintf(const char *fmt, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  int len = std::vsnprintf(small, sizeof small, fmt, args);
  // Up to 511 characters fit beside the terminating null; from 512 on the text is formatted again
  // into a string of exactly the needed size.
  if (len >= 0 && (size_t)len < sizeof small) {
    put(small, (size_t)len);
  } else if (len > 0) {
    std::string big((size_t)len + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    put(big.data(), (size_t)len);
  }
  va_end(again);
  // A formatting error writes nothing and counts as 0 characters.
  return len < 0 ? 0 : len;
}

int sink_s::flush() {
  drain();
  // Skipped once a failure is recorded, so err keeps the first one.
  if (file && !err && std::fflush(file) != 0) err = errno ? errno : EIO;
  return err ? -1 : 0;
}

namespace {
ssize_t sink_stream_write(void *cookie, const char *data, size_t len) {
  static_cast<sink_t *>(cookie)->put(data, len);
  // Reports full success even when the sink has failed; the stream does not learn of it, and the
  // error is found in the sink's err.
  return (ssize_t)len;
}
} // namespace

FILE *sink_stream(sink_t *sink) {
  // Only writing is supported. With no close function, closing the stream leaves the sink open,
  // but the sink must live until then because the stream's own buffer is handed on at closing.
  cookie_io_functions_t io = {nullptr, sink_stream_write, nullptr, nullptr};
  FILE *f = fopencookie(sink, "w", io);
  // one writer uses it on one thread: no locking per character
  if (f) __fsetlocking(f, FSETLOCKING_BYCALLER);
  return f;
}

// ---- the backend table ---------------------------------------------------------

// The order is the order of the backend list; lookup takes the first match.
// help_pos orders the usage lines, which list pgm before dxf.
namespace lumaric_internal {
const backend_t backend[] = {
    {.name = "svg",
     .ext = ".svg",
     .page_f = page_svg,
     .help_pos = 0,
     .usage = "-b svg, -s, --svg",
     .what = "SVG backend (scalable vector graphics)",
     .strokes = true},
    {.name = "pdf",
     .ext = ".pdf",
     .init_f = init_pdf,
     .page_f = page_pdf,
     .body_f = body_pdf,
     .stretch_f = pdf_stretch,
     .cut_f = pdf_cut,
     .term_f = term_pdf,
     .help_pos = 1,
     .usage = "-b pdf",
     .what = "PDF backend (portable document format)",
     .multi = true,
     .strokes = true},
    {.name = "pdfpage",
     .ext = ".pdf",
     .init_f = init_pdf,
     .page_f = page_pdfpage,
     .body_f = body_pdfpage,
     .stretch_f = pdf_stretch,
     .cut_f = pdf_cut,
     .term_f = term_pdf,
     .help_pos = 2,
     .usage = "-b pdfpage",
     .what = "fixed page-size PDF backend",
     .fixed = true,
     .multi = true,
     .strokes = true},
    {.name = "eps",
     .ext = ".eps",
     .page_f = page_eps,
     .help_pos = 3,
     .usage = "-b eps, -e, --eps",
     .what = "EPS backend (encapsulated PostScript) (default)",
     .strokes = true},
    {.name = "postscript",
     .ext = ".ps",
     .init_f = init_ps,
     .page_f = page_ps,
     .body_f = body_ps,
     .stretch_f = ps_stretch,
     .term_f = term_ps,
     .fixed = true,
     .multi = true,
     .strokes = true},
    {.name = "ps",
     .ext = ".ps",
     .init_f = init_ps,
     .page_f = page_ps,
     .body_f = body_ps,
     .stretch_f = ps_stretch,
     .term_f = term_ps,
     .help_pos = 4,
     .usage = "-b ps, -p, --postscript",
     .what = "PostScript backend",
     .fixed = true,
     .multi = true,
     .strokes = true},
    {.name = "dxf",
     .ext = ".dxf",
     .page_f = page_dxf,
     .help_pos = 6,
     .usage = "-b dxf",
     .what = "DXF backend (drawing interchange format)",
     .pixel = true,
     .strokes = true,
     .georef = true},
    {.name = "geojson",
     .ext = ".json",
     .page_f = page_geojson,
     .help_pos = 7,
     .usage = "-b geojson",
     .what = "GeoJSON backend",
     .pixel = true,
     .strokes = true,
     .georef = true},
    {.name = "pgm",
     .ext = ".pgm",
     .page_f = page_pgm,
     .body_f = body_pgm,
     .help_pos = 5,
     .usage = "-b pgm, -g, --pgm",
     .what = "PGM backend (portable greymap)",
     .pixel = true,
     .multi = true,
     .raster = true,
     .strokes = true},
    {.name = "gimppath",
     .ext = ".svg",
     .page_f = page_gimp,
     .help_pos = 8,
     .usage = "-b gimppath",
     .what = "Gimppath backend (GNU Gimp)",
     .pixel = true,
     .colour = false,
     .strokes = true},
    {.name = "xfig",
     .ext = ".fig",
     .page_f = page_xfig,
     .help_pos = 9,
     .usage = "-b xfig",
     .what = "XFig backend",
     .fixed = true,
     .opticurve = false,
     .holes = false,
     .strokes = true},
    {.name = nullptr, .ext = nullptr},
};
} // namespace lumaric_internal

int backend_lookup(const char *name, const backend_t **bp) {
  int i;
  int r = lookup_name(backend, name, true, &i);
  // On a failed lookup *bp is left as it was.
  if (r == 0) *bp = &backend[i];
  return r;
}

int backend_list(FILE *f, int j, int linelen) { return list_names(f, backend, j, linelen, false); }

void backend_usage(FILE *f) {
  for (int pos = 0;; pos++) {
    // Each position is searched in the whole table, and the first one that no row claims ends the
    // list. The help_pos values must therefore run from 0 without a gap (0 to 9 now): a missing 5
    // would also hide 6 to 9. Rows with -1 are never printed.
    const backend_t *row = nullptr;
    for (const backend_t *b = backend; b->name; b++)
      if (b->help_pos == pos) row = b;
    if (!row) return;
    std::fprintf(f, " %-27s- %s\n", row->usage, row->what);
  }
}

// ---- entry points ----------------------------------------------------------------

namespace {

// Runs one backend function and then flushes the sink, whether the function succeeded or not. The
// result is the function's own; a flush failure shows only in errno and the sink's err.
template <typename F> int guarded(writer_t *w, F body) {
  int r;
  try {
    r = body();
  } catch (const std::bad_alloc &) {
    // A message begun before memory ran out would not describe this failure.
    w->message.clear();
    r = 1;
    errno = ENOMEM;
  }
  // a write error stays in the sink, with its errno left for the caller
  int e = errno;
  // The function's errno is restored after a good flush, and also when the function itself failed,
  // since its cause comes first. If only the flush failed, as on a full disk, the result stays 0
  // while errno becomes the sink's error, such as ENOSPC.
  if (w->out->flush() == 0 || r != 0)
    errno = e;
  else
    errno = w->out->err;
  return r;
}

} // namespace

// Every entry point ends by handing its bytes on, so that what was written
// stays written whatever happens later.
int writer_init(writer_t *w) {
  // Backends such as svg have no init function; that counts as success and leaves the sink
  // untouched.
  if (!w->backend->init_f) return 0;
  return guarded(w, [&] { return w->backend->init_f(w); });
}

int writer_page(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  // a body cut into streams is made apart however the page comes
  page_body_t made;
  imginfo_t with_body;
  if (!imginfo->body && cut_into_streams(w)) {
    made = writer_body(w, plist, imginfo);
    writer_encode_body(w, &made);
    with_body = *imginfo;
    with_body.body = &made;
    imginfo = &with_body;
  }
  if (const page_body_t *b = imginfo->body; b && b->failed) {
    w->message = b->message;
    w->refusal = b->refusal;
    errno = b->err;
    return 1;
  }
  return guarded(w, [&] { return w->backend->page_f(w, plist, imginfo); });
}

page_body_t writer_body(const writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  page_body_t b;
  sink_t sink(append_to_string, &b.bytes);
  writer_t alone(w->backend, w->set, &sink);
  alone.set.clear_stretch = w->backend->stretch_f != nullptr;
  b.failed = guarded(&alone, [&] { return w->backend->body_f(&alone, plist, imginfo); });
  if (!b.failed && sink.err) {
    b.failed = 1;
    errno = sink.err;
  }
  if (b.failed) {
    b.err = errno;
    b.message = alone.message;
    b.refusal = alone.refusal;
    b.bytes = {};
  }
  return b;
}

bool cut_into_streams(const writer_t *w) {
  if (!w->set.fast_compress || !w->backend->cut_f || !w->backend->stretch_f) return false;
  const int kind = w->backend->stretch_f(w->set);
  return kind == ENCODER_ZLIB || kind == ENCODER_FLATE_A85;
}

namespace {

// Text that a body's stream under fast compression holds at least before
// it may be cut: large enough that the streams together stay smaller than
// zlib's level 9 makes the content in one (each stream starts without the
// text before it), small enough that a page's streams share out on the
// cores (a 300 dpi page of text has eight).
constexpr size_t STREAM_TEXT = 256u << 10;

// The bytes text encodes to with e (finished), or why that failed.
void encode_text(stream_encoder &e, const char *text, size_t len, std::string *bytes,
                 page_body_t *failure) {
  sink_t sink(append_to_string, bytes);
  constexpr size_t PIECE = 1 << 20;
  for (size_t k = 0; k < len; k += PIECE)
    e.ship(&sink, 1, text + k, (int)(len - k < PIECE ? len - k : PIECE));
  e.ship(&sink, 0, "", 0);
  sink.flush();
  if (e.failed || sink.err) {
    failure->failed = 1;
    failure->err = e.failed ? e.err : sink.err;
    failure->message = e.message;
  }
}

// The streams of text, cut where w's backend may cut them, encoded on the
// threads into b.
void encode_streams(const writer_t *w, const std::string &text, page_body_t *b) {
  const encoder_kind kind = (encoder_kind)w->backend->stretch_f(w->set);
  // where the streams begin, the text's end last
  std::vector<size_t> cuts = {0};
  if (cut_into_streams(w))
    while (text.size() - cuts.back() > STREAM_TEXT) {
      size_t at = w->backend->cut_f(text, cuts.back() + STREAM_TEXT);
      if (at >= text.size()) break;
      cuts.push_back(at);
    }
  cuts.push_back(text.size());
  const size_t n = cuts.size() - 1;
  std::vector<std::string> bytes(n);
  std::vector<page_body_t> failure(n);
  run_items((int)n, n > 1 ? thread_count(w->set.threads) : 1, [&](int i, int) {
    try {
      std::unique_ptr<stream_encoder> e = encoder_new(kind, w->set.fast_compress);
      encode_text(*e, text.data() + cuts[i], cuts[i + 1] - cuts[i], &bytes[i], &failure[i]);
    } catch (const std::bad_alloc &) {
      failure[i].failed = 1;
      failure[i].err = ENOMEM;
    }
  });
  for (size_t i = 0; i < n; i++)
    if (failure[i].failed) {
      b->failed = 1;
      b->err = failure[i].err;
      b->message = failure[i].message;
      return;
    }
  if (n == 1) {
    bytes[0].shrink_to_fit();
    b->bytes = std::move(bytes[0]);
    return;
  }
  size_t total = 0;
  for (const std::string &s : bytes) total += s.size();
  b->bytes.reserve(total);
  for (std::string &s : bytes) {
    b->streams.push_back(s.size());
    b->bytes += s;
    s = {};
  }
}

} // namespace

void writer_encode_body(const writer_t *w, page_body_t *b) {
  if (b->failed || !w->backend->stretch_f) return;
  const std::string text = std::move(b->bytes);
  b->bytes = {};
  try {
    encode_streams(w, text, b);
  } catch (const std::bad_alloc &) {
    *b = {};
    b->failed = 1;
    b->err = ENOMEM;
  }
}

int writer_term(writer_t *w) {
  // Without a term function nothing is pending here, because writer_page has already flushed each
  // page.
  if (!w->backend->term_f) return 0;
  return guarded(w, [&] { return w->backend->term_f(w); });
}
