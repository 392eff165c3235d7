// Purpose: the pgm backend: renders the traced curves, anti-aliased, into a
// greymap of the output size and writes it as a raw PGM image.
#include "backend_pgm.h"

#include <climits>
#include <cmath>
#include <memory>

#include "greymap.h"
#include "page_limits.h"
#include "render.h"

namespace {

struct gm_deleter {
  void operator()(greymap_t *gm) const { gm_free(gm); }
};
struct render_deleter {
  void operator()(render_t *rm) const { render_free(rm); }
};

// Canvas size from an output extent, or -1 when no PGM image of that size
// can exist: empty or negative (margins larger than the image), not a
// number, or beyond int.
int canvas_size(double extent) {
  double v = std::ceil(extent);
  if (!(v >= 1 && v <= (double)INT_MAX)) return -1;
  return (int)v;
}

} // namespace

int page_pgm(writer_t *wr, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  const trans_t &t = imginfo->trans;
  // the sums are formed in this order
  int w = canvas_size((imginfo->lmar + t.bb[0]) + imginfo->rmar);
  int h = canvas_size((t.bb[1] + imginfo->tmar) + imginfo->bmar);
  if (w < 0 || h < 0) return page_refuse(wr, "image size out of range");
  std::unique_ptr<greymap_t, gm_deleter> gm(gm_new(w, h));
  if (!gm) return 1;
  std::unique_ptr<render_t, render_deleter> rm(render_new(gm.get()));
  if (!rm) return 1;
  gm_clear(gm.get(), 255);

  const double ox = imginfo->lmar + t.orig[0];
  const double oy = imginfo->bmar + t.orig[1];
  auto place = [&](const lumaric_dpoint_t &p) {
    return lumaric_dpoint_t{ox + p.x * t.x[0] + p.y * t.y[0], oy + p.x * t.x[1] + p.y * t.y[1]};
  };

  for (const lumaric_path_t *p = plist; p; p = p->next) {
    const lumaric_curve_t &c = p->curve;
    if (c.n <= 0) continue; // a curve without segments has no start point
    lumaric_dpoint_t start = place(c.c[c.n - 1][2]);
    render_moveto(rm.get(), start.x, start.y);
    for (int i = 0; i < c.n; i++) {
      if (c.tag[i] == TAG_CURVE) {
        lumaric_dpoint_t p0 = place(c.c[i][0]), p1 = place(c.c[i][1]), p2 = place(c.c[i][2]);
        render_curveto(rm.get(), p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
      } else if (c.tag[i] == TAG_CORNER) {
        lumaric_dpoint_t p1 = place(c.c[i][1]), p2 = place(c.c[i][2]);
        render_lineto(rm.get(), p1.x, p1.y);
        render_lineto(rm.get(), p2.x, p2.y);
      }
    }
  }
  render_close(rm.get());

  // A mirroring placement reverses every outline's orientation.
  int mode = imginfo->width * imginfo->height < 0 ? GM_MODE_CLAMP_INVERTED : GM_MODE_CLAMP;
  // the greymap writer writes to a stream: one that feeds the sink
  FILE *fout = sink_stream(wr->out);
  if (!fout) return 1;
  gm_writepgm(fout, gm.get(), "created by " LUMARIC_CREATOR, 1, mode, wr->set.gamma);
  std::fclose(fout);
  return 0;
}
