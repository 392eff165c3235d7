// Purpose: the tracer's loop over the images of one input stream.
#include "pages.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "backend_pgm.h"
#include "bitmap_io.h"
#include "cli.h"
#include "geometry.h"
#include "main.h"
#include "read_limits.h"
#include "trace.h"

namespace {

// The readers report through globals (the error text, the pixel limit,
// whether any data came): reading and taking the result are one step, one
// thread at a time.
std::mutex read_lock;

struct bitmap_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};
struct state_deleter {
  void operator()(lumaric_state_t *st) const { lumaric_state_free(st); }
};

} // namespace

bool read_next_image(const info_t &o, FILE *fin, int count, const char *infile,
                     lumaric_bitmap_t **bm, int *r, bool *nodata) {
  std::lock_guard<std::mutex> hold(read_lock);
  cli_reading(infile);
  image_max_pixels = o.max_pixels;
  *bm = nullptr;
  *r = bm_read(fin, o.blacklevel, bm, o.background);
  try {
    if (!cli_reader_result(*r, count, infile, bm_read_error)) return false;
  } catch (...) { // a failure while messages are captured
    bm_free(*bm);
    throw;
  }
  *nodata = *r == 1 && image_read_nodata;
  return true;
}

void writer_failed(const writer_t *w, const char *outname, const char *errname) {
  if (w->refusal) fatal(2, "lumaric: %s: %s\n", outname, w->refusal);
  if (!w->message.empty()) fatal(2, "%s", w->message.c_str());
  fatal_errno(errname);
}

void trace_page(const info_t &o, writer_t *w, lumaric_bitmap_t *taken, bool nodata,
                const char *infile, const char *outname) {
  // Owned here, and released however the page ends: an error ends the run
  // by unwinding when messages are captured.
  std::unique_ptr<lumaric_bitmap_t, bitmap_deleter> bm(taken);
  // Of an image without pixels, or one whose data ended before its first
  // pixel, the pgm backend would write a canvas of the claimed size holding
  // nothing: it is refused.
  if (w->backend->page_f == page_pgm && (nodata || bm->w == 0 || bm->h == 0))
    fatal(2, "lumaric: %s: no pixel data for a pgm page\n", infile);
  if (o.invert) bm_negate(bm.get());

  // An image without data is white: it has no paths, and none of its
  // claimed rows is walked to find that out.  The debug drawings read the
  // fitting data that is otherwise released.
  lumaric_bitmap_t none{0, 0, 0, nullptr};
  std::unique_ptr<lumaric_state_t, state_deleter> st(
      trace_bitmap(o.param, nodata && !o.invert ? &none : bm.get(), o.debug != 0));
  if (!st || st->status != TRACE_OK) fatal_errno(infile);

  imginfo_t imginfo{};
  imginfo.pixwidth = bm->w;
  imginfo.pixheight = bm->h;
  bm.reset();

  calc_dimensions(&o, &imginfo, st->plist);
  if (writer_page(w, st->plist, &imginfo)) writer_failed(w, outname, outname);
}

void trace_stream(const info_t &o, writer_t *w, FILE *fin, const char *infile, const char *outname,
                  const std::function<void()> &check) {
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm;
    int r;
    bool nodata;
    if (!read_next_image(o, fin, count, infile, &bm, &r, &nodata)) return;

    if (o.progress) {
      if (o.progress_bar->init(&o.param->progress, infile, count)) {
        bm_free(bm);
        fatal_errno(nullptr);
      }
    } else {
      o.param->progress.callback = nullptr;
    }
    trace_page(o, w, bm, nodata, infile, outname);
    check();
    if (o.progress) o.progress_bar->term(&o.param->progress);

    if (r == 1 || !w->backend->multi) return;
  }
}
