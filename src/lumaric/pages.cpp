// Purpose: the tracer's loop over the images of one input stream.
#include "lumaric/pages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "backends/backend_pgm.h"
#include "cli/cli.h"
#include "common/memory_budget.h"
#include "common/parallel.h"
#include "engine/bitmap.h"
#include "engine/centerline.h"
#include "engine/trace.h"
#include "lumaric/classes_page.h"
#include "lumaric/geometry.h"
#include "lumaric/main.h"
#include "raster/bitmap_io.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

struct bitmap_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};

// Of an image without pixels, or one whose data ended before its first
// pixel, a raster backend (pgm) would write a canvas of the claimed size holding
// nothing: it is refused.
status_t refuse_empty_pgm(const backend_t *b, bool nodata, int width, int height,
                          const char *infile) {
  if (b->raster && (nodata || width == 0 || height == 0))
    return status_fail(STATUS_RUNTIME, "lumaric: %s: no pixel data for a pgm page\n", infile);
  return {};
}

// The page geometry, with the strokes measured as the outlines for
// --tight; a stroke width given in a unit of length becomes pixels.
void measure_page(const info_t &o, imginfo_t *imginfo, lumaric_path_t *plist,
                  lumaric_path_t *strokes) {
  // (the walk to the list's end only when there are strokes to chain)
  lumaric_path_t *tail = strokes ? plist : nullptr;
  while (tail && tail->next) tail = tail->next;
  if (tail) tail->next = strokes;
  calc_dimensions(&o, imginfo, plist ? plist : strokes);
  if (tail) tail->next = nullptr;
  if (o.stroke_width.d != 0 && imginfo->trans.scalex != 0)
    for (lumaric_path_t *p = strokes; p; p = p->next)
      p->stroke_width = o.stroke_width.x * o.stroke_width.d / std::fabs(imginfo->trans.scalex);
}

status_t failed_errno(const char *name) { return status_errno("lumaric", name); }

// The tracing of a page under its memory budget: the result of trace(),
// or a failure naming the budget when the work would pass it.
template <class T, class Trace>
status_t within_budget(const info_t &o, size_t raster_bytes, const char *infile, T &result,
                       Trace trace) {
  // The memory that tracing a page may take: --max-memory (or, without it,
  // what the system has available now) less the raster's own bytes.
  memory_budget budget(memory_for_work(o.max_memory, (long long)raster_bytes));
  {
    budget_scope scope(&budget);
    result.reset(trace());
  }
  if (!budget.exceeded) return {};
  return cli_over_budget("lumaric", infile, "tracing", budget.limit);
}

// A page of a raster backend, measured: refused when its rendering would
// take more than the memory budget (the paths held aside).
status_t render_within_budget(const info_t &o, const imginfo_t &imginfo, const char *infile) {
  if (!o.backend->raster) return {};
  const long long limit = memory_for_work(o.max_memory, 0);
  if (limit == 0 || pgm_render_bytes(&imginfo) <= limit) return {};
  return cli_over_budget("lumaric", infile, "rendering", limit);
}

} // namespace

georef_t page_georef(const info_t &o, const georef_t &own, const georef_t &world) {
  georef_t g;
  if (!o.backend->georef || o.georef_mode == GEOREF_NONE) return g;
  if (o.georef_mode == GEOREF_OWN) return own;
  g = o.georef_mode == GEOREF_WORLD ? world : o.georef;
  if (!g.epsg) g.epsg = own.epsg;
  return g;
}

read_context_t reading_context(const info_t &o, const cli_messages_t &m, const char *infile) {
  return cli_reading(m, infile, o.max_pixels, o.max_memory, o.background);
}

status_t read_next_image(const info_t &o, const cli_messages_t &m, read_context_t &rc, FILE *fin,
                         int count, const char *infile, lumaric_bitmap_t **bm, int *r, bool *nodata,
                         bool *more, rgb_image_t *rgb) {
  *bm = nullptr;
  status_t st = rgb ? rgb_read(rc, fin, rgb) : bm_read(rc, fin, o.blacklevel, bm);
  *r = st.code;
  status_t s = cli_reader_result(m, st, count, infile, more);
  if (!s.ok() || !*more) {
    bm_free(*bm);
    *bm = nullptr;
  }
  *nodata = *r == READ_SHORT && rc.nodata;
  return s;
}

status_t writer_failed(const writer_t *w, const char *outname, const char *errname) {
  if (w->refusal) return status_fail(STATUS_RUNTIME, "lumaric: %s: %s\n", outname, w->refusal);
  if (!w->message.empty()) return status_fail(STATUS_RUNTIME, "%s", w->message.c_str());
  return failed_errno(errname);
}

namespace {

// A page traced apart from its writer, waiting to be written: its paths or
// colour layers, or only its body when the backend makes bodies apart.
struct traced_page {
  zedadivudo::state_ptr st;
  zedadivudo::layers_ptr layers;
  imginfo_t imginfo{};
  georef_t geo; // imginfo.georef points here when set
  page_body_t body;
  bool has_body = false;
  std::atomic<size_t> held{0}; // bytes of its image, then of its body

  void set_georef(const georef_t *g) {
    if (!g) return;
    geo = *g;
    imginfo.georef = &geo;
  }
  const lumaric_path_t *plist() const { return st ? st->plist : nullptr; }
};

status_t prepare_colour_page(const info_t &o, rgb_image_t &img, bool nodata, const georef_t *geo,
                             const char *infile, traced_page *page);

// Traces bm (taken over) into page, as trace_page traces it.
status_t prepare_page(const info_t &o, lumaric_bitmap_t *taken, bool nodata, const georef_t *geo,
                      const char *infile, traced_page *page) {
  // Owned here, and released however the page ends.
  std::unique_ptr<lumaric_bitmap_t, bitmap_deleter> bm(taken);
  STATUS_TRY(refuse_empty_pgm(o.backend, nodata, bm->w, bm->h, infile));
  if (info_colour(&o)) {
    // Black and white pixels, top row first.
    rgb_image_t img;
    img.w = bm->w;
    img.h = bm->h;
    size_t size = (size_t)bm->w * (size_t)bm->h * 3;
    img.pix.reset(size ? static_cast<uint8_t *>(std::malloc(size)) : nullptr);
    if (size && !img.pix) return failed_errno(infile);
    for (int y = 0; y < bm->h; y++)
      for (int x = 0; x < bm->w; x++)
        std::memset(&img.pix[((size_t)(bm->h - 1 - y) * bm->w + x) * 3],
                    bm_get_pixel(bm.get(), x, y) ? 0 : 255, 3);
    bm.reset();
    return prepare_colour_page(o, img, nodata, geo, infile, page);
  }
  if (o.invert) bm_negate(bm.get());

  // An image without data is white: it has no paths, and none of its
  // claimed rows is walked to find that out.  The debug drawings read the
  // fitting data that is otherwise released.
  lumaric_bitmap_t none{0, 0, 0, nullptr};
  const lumaric_bitmap_t *traced = nodata && !o.invert ? &none : bm.get();
  lumaric_centerline_param_t cp = centerline_param(&o);
  STATUS_TRY(within_budget(
      o, (size_t)bm->h * (size_t)std::abs(bm->dy) * sizeof(lumaric_word), infile, page->st, [&] {
        return o.centerline ? trace_centerline(o.param, &cp, traced, o.debug != 0)
                            : trace_bitmap(o.param, traced, o.debug != 0);
      }));
  if (!page->st || page->st->status != TRACE_OK) return failed_errno(infile);

  imginfo_t &imginfo = page->imginfo;
  imginfo.pixwidth = bm->w;
  imginfo.pixheight = bm->h;
  imginfo.strokes = page->st->strokes;
  page->set_georef(geo);
  bm.reset();

  measure_page(o, &imginfo, page->st->plist, page->st->strokes);
  return render_within_budget(o, imginfo, infile);
}

// Traces the colour image img into page, as trace_colour_page traces it.
status_t prepare_colour_page(const info_t &o, rgb_image_t &img, bool nodata, const georef_t *geo,
                             const char *infile, traced_page *page) {
  STATUS_TRY(refuse_empty_pgm(o.backend, nodata, img.w, img.h, infile));
  // An image without data is white: it has no layers, and none of its
  // claimed rows is walked to find that out.  Inverted, it is black.
  const size_t size = (size_t)img.w * img.h * img.channels;
  if (!img.pix && size && o.invert) {
    errno = ENOMEM;
    if ((long long)img.w * img.h > RGB_MAX_PIXELS) return failed_errno(infile);
    img.pix.reset(static_cast<uint8_t *>(std::calloc(size, 1)));
    if (!img.pix) return failed_errno(infile);
  } else if (o.invert) {
    for (size_t i = 0; i < size; i++) img.pix[i] = (uint8_t)(255 - img.pix[i]);
  }
  const bool blank = !img.pix;

  lumaric_colour_param_t cp;
  lumaric_colour_param_init(&cp);
  if (o.colors > 0) cp.colors = o.colors;
  cp.npalette = o.npalette;
  cp.palette = o.palette;
  cp.region_colors = o.region_colors;
  // A format without holes paints regions that do not overlap.
  cp.cutout = o.cutout || !o.backend->holes;
  STATUS_TRY(within_budget(o, size, infile, page->layers, [&] {
    return trace_colour(o.param, &cp, img.pix.get(), blank ? 0 : img.w, blank ? 0 : img.h,
                        (ptrdiff_t)img.w * img.channels, img.channels, o.debug != 0, [&] {
                          // the raster the budget was set beside is freed
                          img.pix.reset();
                          budget_release(size);
                        });
  }));
  if (!page->layers) return failed_errno(infile);
  img.pix.reset();

  imginfo_t &imginfo = page->imginfo;
  const lumaric_layers_t *layers = page->layers.get();
  imginfo.pixwidth = img.w;
  imginfo.pixheight = img.h;
  imginfo.layers = layers;
  page->set_georef(geo);
  // --tight measures every layer: their lists are chained for it.
  std::vector<lumaric_path_t *> last;
  lumaric_path_t *head = nullptr, *tail = nullptr;
  for (int k = 0; k < layers->n; k++) {
    lumaric_path_t *p = layers->layer[k].plist;
    if (!p) continue;
    if (tail)
      tail->next = p;
    else
      head = p;
    while (p->next) p = p->next;
    tail = p;
    last.push_back(p);
  }
  calc_dimensions(&o, &imginfo, head);
  for (lumaric_path_t *p : last) p->next = nullptr;
  return render_within_budget(o, imginfo, infile);
}

// Formats the page's body apart, when its backend makes bodies, and lets
// go of the paths; writer_encode_body then encodes it.
void make_body(const writer_t *w, traced_page *page) {
  if (!writer_has_body(w)) return;
  page->body = writer_body(w, page->plist(), &page->imginfo);
  page->held = page->body.bytes.size();
  page->has_body = true;
  page->imginfo.body = &page->body;
  page->imginfo.strokes = nullptr;
  page->imginfo.layers = nullptr;
  page->st.reset();
  page->layers.reset();
}

status_t write_page(writer_t *w, const traced_page &page, const char *outname) {
  if (writer_page(w, page.plist(), &page.imginfo)) return writer_failed(w, outname, outname);
  return {};
}

// The last page of a run that the program's exit follows, once written:
// freeing its paths one by one takes longer than all the rest of the exit
// (1.5 ms for a 300 dpi page of text traced on 15 threads).  Held here, it
// stays reachable, and so is no leak to a leak checker.
traced_page *left_to_exit = nullptr;

void release_page(const info_t &o, std::unique_ptr<traced_page> page, bool last) {
  if (!o.exit_follows || !last) return;
  delete left_to_exit; // an earlier run's, had there been one
  left_to_exit = page.release();
}

} // namespace

status_t trace_page(const info_t &o, writer_t *w, lumaric_bitmap_t *taken, bool nodata,
                    const char *infile, const char *outname, const georef_t *geo) {
  traced_page page;
  STATUS_TRY(prepare_page(o, taken, nodata, geo, infile, &page));
  return write_page(w, page, outname);
}

status_t trace_colour_page(const info_t &o, writer_t *w, rgb_image_t &img, bool nodata,
                           const georef_t *geo, const char *infile, const char *outname) {
  traced_page page;
  STATUS_TRY(prepare_colour_page(o, img, nodata, geo, infile, &page));
  return write_page(w, page, outname);
}
namespace {

// The pages of a stream traced several at a time and written in order.
// The reading stays on the calling thread, one image after another; each
// page is traced (and its body made) on a thread of its own, and written
// once every page before it is.  A window of pages, bounded in number and
// in the bytes of their images, bounds the memory.  A page's reading
// warnings are held until the page is written, so that the messages come
// as one page after another gives them, and none of a page that a failure
// before it stops.
} // namespace

class page_window {
public:
  page_window(const info_t &opts, const cli_messages_t &msgs, writer_t *writer, const char *output,
              const std::function<status_t()> &after_page)
      : o(opts), m(msgs), w(writer), outname(output), check(after_page),
        pages(opts.progress || !opts.backend->multi || !THREADS_AVAILABLE
                  ? 1
                  : thread_count(opts.param->threads) + 1) {}
  page_window(const page_window &) = delete;
  page_window &operator=(const page_window &) = delete;

  // The messages of the reads: held for the page read.
  cli_messages_t reading_messages() { return {m.prog, &held}; }

  // Traces a page that trace (given the options to trace with) makes from
  // an image of bytes bytes, and writes the pages before it that the window
  // no longer holds.
  template <class F> status_t add(size_t bytes, F trace) {
    entry e;
    e.page = std::make_unique<traced_page>();
    e.warnings = std::move(held);
    held.clear();
    if (pages == 1) {
      // one page at a time, on this thread with every thread of the options
      e.done =
          std::async(std::launch::deferred, [&o = o, trace = std::move(trace),
                                             p = e.page.get()]() mutable { return trace(o, p); });
      e.page->held = bytes;
    } else {
      // pages are traced and their bodies formatted in their order, as many
      // at a time as TRACING_BYTES of images, sharing the threads out; the
      // bodies are encoded once the next page may start.  An image of
      // TRACING_BYTES or more is traced here, alone, with every thread:
      // its allocations then come from this thread's arena page after page,
      // as one page after another takes them, and not from one more arena
      // for each page
      e.page->held = bytes;
      traced_page *p = e.page.get();
      auto encode = [this, p] {
        if (!p->has_body) return;
        writer_encode_body(w, &p->body);
        p->held = p->body.bytes.size();
      };
      if (bytes >= TRACING_BYTES) {
        // a page before it that no thread took is traced first
        while (deferred) STATUS_TRY(write_oldest());
        status_t s = trace_in_turn(tickets++, bytes, trace, o, p);
        launch(e, [s, encode] {
          encode();
          return s;
        });
      } else {
        const int threads = thread_count(o.param->threads);
        const int share = (int)std::clamp<size_t>(threads * bytes / TRACING_BYTES, 1, threads);
        launch(e, [this, param = *o.param, share, trace = std::move(trace), bytes,
                   ticket = tickets++, p, encode]() mutable {
          param.threads = share;
          info_t oi = o;
          oi.param = &param;
          status_t s = trace_in_turn(ticket, bytes, trace, oi, p);
          encode();
          return s;
        });
      }
    }
    window.push_back(std::move(e));
    // no more images read ahead than wait to be traced next: the window's
    // bytes go to the bodies being compressed
    if (pages > 1 && !deferred) {
      const long ahead = (long)std::max<size_t>(1, TRACING_BYTES / std::max<size_t>(1, bytes));
      std::unique_lock<std::mutex> lock(mu);
      turn.wait(lock, [&] { return tickets - started <= ahead; });
    }
    // pages already done are written at once: their bodies leave memory;
    // a stream of a backend of one page ends with its first
    while ((int)window.size() >= pages || (window.size() > 1 && held_bytes() > WINDOW_BYTES) ||
           oldest_done())
      STATUS_TRY(write_oldest(window.size() == 1 && !w->backend->multi));
    return {};
  }

  // Every image of the stream fin, as output_pages::add_stream.
  status_t add_stream(FILE *fin, const char *infile);

  // Writes every page held, then the warnings of the reads after them;
  // last: no page follows them in the run.
  status_t finish(bool last = true) {
    while (!window.empty()) STATUS_TRY(write_oldest(last && window.size() == 1));
    if (!held.empty()) m.warn("%s", held.c_str());
    held.clear();
    return {};
  }

private:
  // The bytes the window's pages hold (their images, then their bodies)
  // beyond the first page, and the bytes of images traced at once beyond
  // the first.
  static constexpr size_t WINDOW_BYTES = 12u << 20;
  static constexpr size_t TRACING_BYTES = 1u << 20;

  // A page's turn to be traced, held while it is: it comes when every page
  // before it has started and the images being traced leave room for it.
  class tracing_turn {
  public:
    tracing_turn(page_window &window, long ticket, size_t image) : win(window), bytes(image) {
      std::unique_lock<std::mutex> lock(win.mu);
      win.turn.wait(lock, [&] {
        return win.started == ticket && (win.tracing == 0 || win.tracing + bytes <= TRACING_BYTES);
      });
      win.started++;
      win.tracing += bytes;
      win.turn.notify_all();
    }
    ~tracing_turn() {
      {
        std::lock_guard<std::mutex> lock(win.mu);
        win.tracing -= bytes;
      }
      win.turn.notify_all();
    }
    tracing_turn(const tracing_turn &) = delete;
    tracing_turn &operator=(const tracing_turn &) = delete;

  private:
    page_window &win;
    size_t bytes;
  };

  struct entry {
    std::unique_ptr<traced_page> page;
    std::future<status_t> done;
    std::string warnings;
    bool deferred = false; // traced when written
  };

  const info_t &o;
  const cli_messages_t &m;
  writer_t *w;
  const char *outname;
  const std::function<status_t()> &check;
  const int pages; // pages held at most
  std::mutex mu;   // guards started and tracing
  std::condition_variable turn;
  long tickets = 0;         // pages handed to threads
  long started = 0;         // of them, those whose tracing has started
  size_t tracing = 0;       // bytes of the images being traced
  int deferred = 0;         // pages of the window traced when written
  std::deque<entry> window; // after what its threads use, which outlives them
  std::string held;         // warnings of the reads since the last page

  // Traces page p with the options oi in its turn, and makes its body:
  // the paths, much larger than the body's text, are held no longer.
  template <class F>
  status_t trace_in_turn(long ticket, size_t bytes, F &trace, const info_t &oi, traced_page *p) {
    tracing_turn hold(*this, ticket, bytes);
    status_t s = trace(oi, p);
    if (s.ok()) make_body(w, p);
    return s;
  }

  // Runs job, the rest of a page's work, on a thread of its own, or when
  // no thread can start, when the page is written.
  template <class F> void launch(entry &e, F job) {
    // shared, so that a thread that cannot start leaves the job whole
    auto call = [run = std::make_shared<F>(std::move(job))] { return (*run)(); };
    try {
      e.done = std::async(std::launch::async, call);
    } catch (const std::system_error &) {
      e.done = std::async(std::launch::deferred, call);
      e.deferred = true;
      deferred++;
    }
  }

  // Whether the oldest page held is traced and its body made, so that
  // writing it waits for nothing.
  bool oldest_done() const {
    if (window.empty() || window.front().deferred) return false;
    return window.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // The bytes the pages held hold now.
  size_t held_bytes() const {
    size_t n = 0;
    for (const entry &e : window) n += e.page->held;
    return n;
  }

  // Writes the oldest page held; last: no page follows it in the run.
  status_t write_oldest(bool last = false) {
    entry e = std::move(window.front());
    window.pop_front();
    status_t s = e.done.get();
    if (e.deferred) deferred--;
    if (!e.warnings.empty()) m.warn("%s", e.warnings.c_str());
    if (s.ok()) s = write_page(w, *e.page, outname);
    release_page(o, std::move(e.page), last);
    if (s.ok()) s = check();
    return s;
  }
};

namespace {

size_t image_bytes(const lumaric_bitmap_t *bm) {
  return bm ? (size_t)bm->h * (size_t)std::abs(bm->dy) * sizeof(lumaric_word) : 0;
}

} // namespace

status_t page_window::add_stream(FILE *fin, const char *infile) {
  // what fails before the first page read comes after the pages held
  auto after_held = [&](status_t s) {
    status_t f = finish();
    return f.ok() ? s : f;
  };
  const bool colour = info_colour(&o);
  georef_t world;
  if (o.backend->georef && o.georef_mode == GEOREF_WORLD) {
    std::string name = georef_world_file_of(infile), error;
    if (name.empty())
      return after_held(
          status_fail(STATUS_RUNTIME, "lumaric: %s: no world file beside it\n", infile));
    if (!georef_read_world(name.c_str(), &world, &error))
      return after_held(status_fail(STATUS_RUNTIME, "lumaric: %s\n", error.c_str()));
  }
  if (o.classes) {
    // the classes' warnings go straight where m's go
    STATUS_TRY(finish(false));
    return trace_classes(o, m, w, fin, infile, world);
  }
  read_context_t rc = reading_context(o, reading_messages(), infile);
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm;
    rgb_image_t rgb;
    int r;
    bool nodata, more;
    status_t s = read_next_image(o, reading_messages(), rc, fin, count, infile, &bm, &r, &nodata,
                                 &more, colour ? &rgb : nullptr);
    if (!s.ok()) return after_held(s);
    if (!more) return {};

    if (o.progress) {
      if (o.progress_bar->init(&o.param->progress, infile, count)) {
        bm_free(bm);
        return failed_errno(nullptr);
      }
    } else {
      o.param->progress.callback = nullptr;
    }
    georef_t geo = page_georef(o, rc.georef, world);
    const bool georef = geo.set;
    const size_t bytes = colour ? (size_t)rgb.w * rgb.h * rgb.channels : image_bytes(bm);
    auto trace = [colour, bm = std::unique_ptr<lumaric_bitmap_t, bitmap_deleter>(bm),
                  rgb = std::move(rgb), nodata, geo, georef,
                  infile](const info_t &oi, traced_page *page) mutable {
      const georef_t *g = georef ? &geo : nullptr;
      return colour ? prepare_colour_page(oi, rgb, nodata, g, infile, page)
                    : prepare_page(oi, bm.release(), nodata, g, infile, page);
    };
    s = add(bytes, std::move(trace));
    // with a bar, the page is written: the bar ends however the page does
    // (a batch run may go on)
    if (o.progress) o.progress_bar->term(&o.param->progress);
    if (!s.ok() || r == READ_SHORT || !w->backend->multi) return s;
  }
}

output_pages::output_pages(const info_t &o, const cli_messages_t &m, writer_t *w,
                           const char *outname, const std::function<status_t()> &check)
    : window(std::make_unique<page_window>(o, m, w, outname, check)) {}

output_pages::~output_pages() = default;

status_t output_pages::add_stream(FILE *fin, const char *infile) {
  return window->add_stream(fin, infile);
}

status_t output_pages::finish() { return window->finish(); }

status_t trace_stream(const info_t &o, const cli_messages_t &m, writer_t *w, FILE *fin,
                      const char *infile, const char *outname,
                      const std::function<status_t()> &check) {
  output_pages pages(o, m, w, outname, check);
  STATUS_TRY(pages.add_stream(fin, infile));
  return pages.finish();
}
