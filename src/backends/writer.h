// Purpose: the writers as a library: the output sink every writer writes
// through, the settings record a writer reads, the per-image page geometry
// it is given, one writer object per output, and the backend table.
//
// A writer reads nothing else: no options record, no global state.  Two
// writer objects, each with its own sink, can be written at the same time.
#ifndef LUMARIC_WRITER_H
#define LUMARIC_WRITER_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backends/trans.h"
#include "lumaric_version.h"
#include "raster/georef.h"
#include "zedadivudo/zedadivudo.h"
#include "zedadivudo/zedadivudo_colour.h"

// The creator text written into every output file: the program with its
// version and the creator credit.
#define LUMARIC_NAME_VERSION "lumaric " LUMARIC_VERSION
#define LUMARIC_CREATOR LUMARIC_NAME_VERSION ", written by the lumaric developers"

// ---- output sink -------------------------------------------------------------

// Receives the bytes of a memory sink: 0, or -1 with errno set.
typedef int (*sink_write_f)(void *ctx, const char *data, size_t len);

// Where a writer's bytes go: a stream or a callback, behind one large
// buffer.  The first failure is kept (its errno in err); what follows it is
// dropped.  flush hands the buffer on (and flushes a stream).
struct sink_s {
  static constexpr size_t BUFSIZE = 1 << 16;

  explicit sink_s(FILE *f);
  sink_s(sink_write_f fn, void *ctx);
  ~sink_s();
  sink_s(const sink_s &) = delete;
  sink_s &operator=(const sink_s &) = delete;

  void put(const char *s, size_t len) {
    if (len <= BUFSIZE - n) {
      std::char_traits<char>::copy(buf.get() + n, s, len);
      n += len;
    } else {
      put_slow(s, len);
    }
  }
  void put(const std::string &s) { put(s.data(), s.size()); }
  void putc(char c) {
    if (n == BUFSIZE) drain();
    buf[n++] = c;
  }
  void puts(const char *s) { put(s, std::char_traits<char>::length(s)); }
  // Formatted text; returns the characters written.
  [[gnu::format(printf, 2, 3)]] int printf(const char *fmt, ...);
  int vprintf(const char *fmt, va_list args);
  // Room for len bytes at the end of the buffer (len at most 256): the
  // caller fills some and commits their number.
  char *reserve(size_t len) {
    if (BUFSIZE - n < len) drain();
    return buf.get() + n;
  }
  void commit(size_t len) { n += len; }
  int flush();

  int err = 0; // errno of the first failure; 0: none

private:
  FILE *file = nullptr;
  sink_write_f fn = nullptr;
  void *ctx = nullptr;
  std::unique_ptr<char[]> buf;
  size_t n = 0; // bytes in buf

  void drain();
  void emit(const char *s, size_t len);
  void put_slow(const char *s, size_t len);
};
typedef struct sink_s sink_t;

// A stream whose writes go into the sink (for code that writes to a FILE);
// null when it cannot be made.  Closing it hands the rest on.
FILE *sink_stream(sink_t *sink);

// ---- settings and geometry -------------------------------------------------

// Everything a writer reads besides the paths and the geometry.
struct writer_settings_s {
  double unit = 10;         // coordinates in 1/unit pixel
  int color = 0x000000;     // path colour 0xRRGGBB
  int fillcolor = 0xffffff; // colour of white shapes when opaque
  int opaque = 0;           // white shapes are painted in fillcolor
  int grouping = 1;         // SVG: 0 one path, 1 default, 2 related paths grouped
  int compress = 1;         // compress PostScript and PDF
  int pslevel = 2;          // PostScript level (2: LZW, 3: deflate)
  int fast_compress = 0;    // deflate with libdeflate, not zlib's level 9
  int threads = 0;          // threads that format paths; 0: every core
  int longcoding = 0;       // PostScript: plain operators, not the compact coding
  int debug = 0;            // debug drawing type
  int opticurve = 1;        // joined curves were made (drawn at debug level 3)
  double angle = 0;         // rotation in degrees, written by PostScript and SVG
  int paperwidth = 612;     // fixed-page paper size in points
  int paperheight = 792;
  double gamma = 2.2;     // PGM anti-aliasing gamma
  int colour_layers = 0;  // the pages hold colour layers
  int valid_polygons = 0; // GeoJSON: polygons valid under the OGC rules
  int clear_stretch = 0;  // a page body's filtered stretch is written unfiltered
};
typedef struct writer_settings_s writer_settings_t;

// The writers' defaults, the one place where they are set.
inline constexpr writer_settings_t writer_defaults{};

// The per-image geometry handed to page functions.
struct imginfo_s {
  int pixwidth, pixheight;        // input bitmap size (0 replaced by 1)
  double width, height;           // image size in output units, before rotation
  double lmar, rmar, tmar, bmar;  // margins in output units
  trans_t trans;                  // placement of traced coordinates
  const lumaric_layers_t *layers; // colour layers; null: the one path list
  const lumaric_path_t *strokes;  // centreline strokes (linked by next); null: none
  // The raster's georeferencing, for a backend that writes it: trans then
  // places traced points in its reference system, without margins.
  const georef_t *georef;
  // The page's body made apart by writer_body; null: the page function
  // makes it as it writes.
  const struct page_body_s *body;
};
typedef struct imginfo_s imginfo_t;

// The part of a page that no page before it changes, made apart from the
// writer (on any thread): its bytes, or why it failed, as the writer would
// report it.
struct page_body_s {
  std::string bytes;
  // The lengths of the streams that bytes holds, in order, when its text
  // was cut into streams compressed apart (fast compression); empty: one.
  std::vector<size_t> streams;
  int failed = 0;
  int err = 0;                   // errno of the failure
  std::string message;           // the failure's own message line, when it has one
  const char *refusal = nullptr; // a page the format cannot hold
};
typedef struct page_body_s page_body_t;

// ---- writer objects and the backend table -----------------------------------

// A backend's state for one output; each backend derives its own.
struct writer_state {
  virtual ~writer_state() = default;
};

struct backend_s;

// One output being written: its backend, settings, sink and state.
struct writer_s {
  writer_s(const backend_s *b, const writer_settings_t &s, sink_t *sink)
      : backend(b), set(s), out(sink) {}

  const backend_s *backend;
  writer_settings_t set;
  sink_t *out;
  std::string message; // a failure's own message line, when it has one
  // A page or file that the format cannot hold: the reason, which the
  // caller reports with the output's name (errno is ERANGE).
  const char *refusal = nullptr;
  std::unique_ptr<writer_state> state;

  // The backend's state, created on first use (a writer object serves one
  // backend only).
  template <class T> T &get() {
    if (!state) state = std::make_unique<T>();
    return static_cast<T &>(*state);
  }
};
typedef struct writer_s writer_t;

// One row of the backend table: the writer's entry points, its place in the
// usage text, and what the format can hold.  Code asks these fields, never
// a backend's name or functions.
struct backend_s {
  const char *name;
  const char *ext;
  int (*init_f)(writer_t *w) = nullptr; // null: nothing to write first
  int (*page_f)(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) = nullptr;
  // The page's body alone, written to a writer of its own; page_f then
  // writes the page around the body given as imginfo->body.  null: a page
  // is written only by page_f.
  int (*body_f)(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) = nullptr;
  // The encoder (an encoder_kind) of the body's filtered stretch, when the
  // body is one: body_f then writes it unfiltered under clear_stretch, and
  // the text is encoded afterwards.  null: the body is written as it stays.
  int (*stretch_f)(const writer_settings_t &set) = nullptr;
  // Under fast compression, where the body's filtered text may be cut into
  // streams compressed apart, on several threads: the first place at or
  // after from where a stream may begin (text.size() when none).  null: the
  // text is compressed in one stream.
  size_t (*cut_f)(const std::string &text, size_t from) = nullptr;
  int (*term_f)(writer_t *w) = nullptr; // null: nothing to write last
  int help_pos = -1;                    // place of its line in the usage text; -1: none
  const char *usage = nullptr;          // options selecting it, as in the usage text
  const char *what = nullptr;           // what it writes

  // What the format holds.
  bool fixed = false;    // a fixed page size
  bool pixel = false;    // measured in pixels
  bool multi = false;    // several images per file
  bool opticurve = true; // joined curves
  bool colour = true;    // colour layers
  bool holes = true;     // shapes with holes; without them colour regions must not overlap
  bool raster = false;   // a raster image: a page needs pixel data
  bool strokes = false;  // stroked lines without area
  bool georef = false;   // coordinates of a georeferenced raster's reference system
};
typedef struct backend_s backend_t;

// The backend table, ended by a row whose name is null.
namespace lumaric_internal {
extern const backend_t backend[];
}
using lumaric_internal::backend;

// Select a backend by name: exact match ignoring case, else a unique prefix.
// 0: found (*bp set), 1: not found, 2: ambiguous.
int backend_lookup(const char *name, const backend_t **bp);

// Print the backend names separated by ", ", breaking a line before a name
// that would pass column linelen; j is the starting column.  Returns the
// final column.
int backend_list(FILE *f, int j, int linelen);

// The usage lines of the backends, in their help order.
void backend_usage(FILE *f);

// The entry points through the table, with memory exhaustion turned into the
// result 1 with ENOMEM.  0: success; 1: failure, errno set, and w->message
// set when the failure has a message of its own, w->refusal when the format
// cannot hold the page or file.  Write errors are not
// results: they stay in the sink.
int writer_init(writer_t *w);
int writer_page(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int writer_term(writer_t *w);

// Whether pages of w's backend have bodies that writer_body makes apart.
inline bool writer_has_body(const writer_t *w) { return w->backend->body_f != nullptr; }

// The body of a page for w, made with w's settings on a writer of its own:
// it reads nothing else of w, so pages' bodies can be made on several
// threads while w writes.  Handed to writer_page as imginfo->body (plist
// then unused), the page is written with the bytes it would have had.  A
// body made in two steps: writer_body formats it, its stretch still
// unfiltered (the paths can then be let go), and writer_encode_body encodes
// it.
page_body_t writer_body(const writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
void writer_encode_body(const writer_t *w, page_body_t *b);
// Whether w's page bodies are cut into streams compressed apart (and so
// always made apart, whether or not the page comes with its body).
bool cut_into_streams(const writer_t *w);

#endif
