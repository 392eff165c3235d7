// Purpose: the tracer's loop over the images of one input stream.
#include "lumaric/pages.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "common/memory_budget.h"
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
status_t refuse_empty_pgm(const writer_t *w, bool nodata, int width, int height,
                          const char *infile) {
  if (w->backend->raster && (nodata || width == 0 || height == 0))
    return status_fail(STATUS_RUNTIME, "lumaric: %s: no pixel data for a pgm page\n", infile);
  return {};
}

// The page geometry, with the strokes measured as the outlines for
// --tight; a stroke width given in a unit of length becomes pixels.
void measure_page(const info_t &o, imginfo_t *imginfo, lumaric_path_t *plist,
                  lumaric_path_t *strokes) {
  lumaric_path_t *tail = plist;
  while (tail && tail->next) tail = tail->next;
  if (tail) tail->next = strokes;
  calc_dimensions(&o, imginfo, plist ? plist : strokes);
  if (tail) tail->next = nullptr;
  if (o.stroke_width.d != 0 && imginfo->trans.scalex != 0)
    for (lumaric_path_t *p = strokes; p; p = p->next)
      p->stroke_width = o.stroke_width.x * o.stroke_width.d / std::fabs(imginfo->trans.scalex);
}

status_t failed_errno(const char *name) { return status_errno("lumaric", name); }

// The memory that tracing a page may take: --max-memory (or, without it,
// what the system has available now) less the raster's own bytes.
long long tracing_limit(const info_t &o, size_t raster_bytes) {
  const long long limit =
      o.max_memory > 0 ? o.max_memory - (long long)raster_bytes : memory_available();
  return limit > 0 ? limit : 1;
}

// The tracing of a page under its memory budget: the result of trace(),
// or a failure naming the budget when the work would pass it.
template <class T, class Trace>
status_t within_budget(const info_t &o, size_t raster_bytes, const char *infile, T &result,
                       Trace trace) {
  memory_budget budget(tracing_limit(o, raster_bytes));
  {
    budget_scope scope(&budget);
    result.reset(trace());
  }
  if (!budget.exceeded) return {};
  status_t s = status_fail(STATUS_RUNTIME,
                           "lumaric: %s: tracing needs more than the %lld bytes of memory that "
                           "it may take (--max-memory)\n",
                           infile, budget.limit);
  s.err = ENOMEM;
  return s;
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

status_t trace_page(const info_t &o, writer_t *w, lumaric_bitmap_t *taken, bool nodata,
                    const char *infile, const char *outname, const georef_t *geo) {
  // Owned here, and released however the page ends.
  std::unique_ptr<lumaric_bitmap_t, bitmap_deleter> bm(taken);
  STATUS_TRY(refuse_empty_pgm(w, nodata, bm->w, bm->h, infile));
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
    return trace_colour_page(o, w, img, nodata, geo, infile, outname);
  }
  if (o.invert) bm_negate(bm.get());

  // An image without data is white: it has no paths, and none of its
  // claimed rows is walked to find that out.  The debug drawings read the
  // fitting data that is otherwise released.
  lumaric_bitmap_t none{0, 0, 0, nullptr};
  const lumaric_bitmap_t *traced = nodata && !o.invert ? &none : bm.get();
  lumaric_centerline_param_t cp = centerline_param(&o);
  zedadivudo::state_ptr st;
  STATUS_TRY(within_budget(
      o, (size_t)bm->h * (size_t)std::abs(bm->dy) * sizeof(lumaric_word), infile, st, [&] {
        return o.centerline ? trace_centerline(o.param, &cp, traced, o.debug != 0)
                            : trace_bitmap(o.param, traced, o.debug != 0);
      }));
  if (!st || st->status != TRACE_OK) return failed_errno(infile);

  imginfo_t imginfo{};
  imginfo.pixwidth = bm->w;
  imginfo.pixheight = bm->h;
  imginfo.strokes = st->strokes;
  imginfo.georef = geo;
  bm.reset();

  measure_page(o, &imginfo, st->plist, st->strokes);
  if (writer_page(w, st->plist, &imginfo)) return writer_failed(w, outname, outname);
  return {};
}

status_t trace_colour_page(const info_t &o, writer_t *w, rgb_image_t &img, bool nodata,
                           const georef_t *geo, const char *infile, const char *outname) {
  STATUS_TRY(refuse_empty_pgm(w, nodata, img.w, img.h, infile));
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
  zedadivudo::layers_ptr layers;
  STATUS_TRY(within_budget(o, size, infile, layers, [&] {
    return trace_colour(o.param, &cp, img.pix.get(), blank ? 0 : img.w, blank ? 0 : img.h,
                        (ptrdiff_t)img.w * img.channels, img.channels, o.debug != 0);
  }));
  if (!layers) return failed_errno(infile);
  img.pix.reset();

  imginfo_t imginfo{};
  imginfo.pixwidth = img.w;
  imginfo.pixheight = img.h;
  imginfo.layers = layers.get();
  imginfo.georef = geo;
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

  if (writer_page(w, nullptr, &imginfo)) return writer_failed(w, outname, outname);
  return {};
}

status_t trace_stream(const info_t &o, const cli_messages_t &m, writer_t *w, FILE *fin,
                      const char *infile, const char *outname,
                      const std::function<status_t()> &check) {
  const bool colour = info_colour(&o);
  read_context_t rc = reading_context(o, m, infile);
  georef_t world;
  if (o.backend->georef && o.georef_mode == GEOREF_WORLD) {
    std::string name = georef_world_file_of(infile), error;
    if (name.empty())
      return status_fail(STATUS_RUNTIME, "lumaric: %s: no world file beside it\n", infile);
    if (!georef_read_world(name.c_str(), &world, &error))
      return status_fail(STATUS_RUNTIME, "lumaric: %s\n", error.c_str());
  }
  if (o.classes) return trace_classes(o, m, w, fin, infile, world);
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm;
    rgb_image_t rgb;
    int r;
    bool nodata, more;
    STATUS_TRY(read_next_image(o, m, rc, fin, count, infile, &bm, &r, &nodata, &more,
                               colour ? &rgb : nullptr));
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
    const georef_t *g = geo.set ? &geo : nullptr;
    status_t s = colour ? trace_colour_page(o, w, rgb, nodata, g, infile, outname)
                        : trace_page(o, w, bm, nodata, infile, outname, g);
    if (s.ok()) s = check();
    // the bar ends however the page does (a batch run may go on)
    if (o.progress) o.progress_bar->term(&o.param->progress);
    if (!s.ok()) return s;

    if (r == READ_SHORT || !w->backend->multi) return {};
  }
}
