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
#include "common/name_lookup.h"

// ---- sink --------------------------------------------------------------------

sink_s::sink_s(FILE *f) : file(f), buf(new char[BUFSIZE]) {}

sink_s::sink_s(sink_write_f fn, void *ctx) : fn(fn), ctx(ctx), buf(new char[BUFSIZE]) {}

sink_s::~sink_s() { drain(); }

void sink_s::emit(const char *s, size_t len) {
  if (err || len == 0) return;
  if (file) {
    errno = 0;
    if (std::fwrite(s, 1, len, file) != len) err = errno ? errno : EIO;
  } else if (fn(ctx, s, len)) {
    err = errno ? errno : EIO;
  }
}

void sink_s::drain() {
  emit(buf.get(), n);
  n = 0;
}

void sink_s::put_slow(const char *s, size_t len) {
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
  va_copy(again, args);
  int len = std::vsnprintf(small, sizeof small, fmt, args);
  if (len >= 0 && (size_t)len < sizeof small) {
    put(small, (size_t)len);
  } else if (len > 0) {
    std::string big((size_t)len + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    put(big.data(), (size_t)len);
  }
  va_end(again);
  return len < 0 ? 0 : len;
}

int sink_s::flush() {
  drain();
  if (file && !err && std::fflush(file) != 0) err = errno ? errno : EIO;
  return err ? -1 : 0;
}

namespace {
ssize_t sink_stream_write(void *cookie, const char *data, size_t len) {
  static_cast<sink_t *>(cookie)->put(data, len);
  return (ssize_t)len;
}
} // namespace

FILE *sink_stream(sink_t *sink) {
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
    {"svg", ".svg", 0, 0, 0, nullptr, page_svg, nullptr, 1, 0, "-b svg, -s, --svg",
     "SVG backend (scalable vector graphics)"},
    {"pdf", ".pdf", 0, 0, 1, init_pdf, page_pdf, term_pdf, 1, 1, "-b pdf",
     "PDF backend (portable document format)"},
    {"pdfpage", ".pdf", 1, 0, 1, init_pdf, page_pdfpage, term_pdf, 1, 2, "-b pdfpage",
     "fixed page-size PDF backend"},
    {"eps", ".eps", 0, 0, 0, nullptr, page_eps, nullptr, 1, 3, "-b eps, -e, --eps",
     "EPS backend (encapsulated PostScript) (default)"},
    {"postscript", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1, -1, nullptr, nullptr},
    {"ps", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1, 4, "-b ps, -p, --postscript",
     "PostScript backend"},
    {"dxf", ".dxf", 0, 1, 0, nullptr, page_dxf, nullptr, 1, 6, "-b dxf",
     "DXF backend (drawing interchange format)"},
    {"geojson", ".json", 0, 1, 0, nullptr, page_geojson, nullptr, 1, 7, "-b geojson",
     "GeoJSON backend"},
    {"pgm", ".pgm", 0, 1, 1, nullptr, page_pgm, nullptr, 1, 5, "-b pgm, -g, --pgm",
     "PGM backend (portable greymap)"},
    {"gimppath", ".svg", 0, 1, 0, nullptr, page_gimp, nullptr, 1, 8, "-b gimppath",
     "Gimppath backend (GNU Gimp)"},
    {"xfig", ".fig", 1, 0, 0, nullptr, page_xfig, nullptr, 0, 9, "-b xfig", "XFig backend"},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr},
};
} // namespace lumaric_internal

int backend_lookup(const char *name, const backend_t **bp) {
  int i;
  int r = lookup_name(backend, name, true, &i);
  if (r == 0) *bp = &backend[i];
  return r;
}

int backend_list(FILE *f, int j, int linelen) { return list_names(f, backend, j, linelen, false); }

void backend_usage(FILE *f) {
  for (int pos = 0;; pos++) {
    const backend_t *row = nullptr;
    for (const backend_t *b = backend; b->name; b++)
      if (b->help_pos == pos) row = b;
    if (!row) return;
    std::fprintf(f, " %-27s- %s\n", row->usage, row->what);
  }
}

// ---- entry points ----------------------------------------------------------------

namespace {

template <typename F> int guarded(writer_t *w, F body) {
  int r;
  try {
    r = body();
  } catch (const std::bad_alloc &) {
    w->message.clear();
    r = 1;
    errno = ENOMEM;
  }
  // a write error stays in the sink, with its errno left for the caller
  int e = errno;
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
  if (!w->backend->init_f) return 0;
  return guarded(w, [&] { return w->backend->init_f(w); });
}

int writer_page(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return guarded(w, [&] { return w->backend->page_f(w, plist, imginfo); });
}

int writer_term(writer_t *w) {
  if (!w->backend->term_f) return 0;
  return guarded(w, [&] { return w->backend->term_f(w); });
}
