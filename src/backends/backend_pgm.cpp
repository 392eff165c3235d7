// Purpose: the pgm backend: renders the traced curves, anti-aliased, into a
// greymap of the output size and writes it as a raw PGM image.
#include "backends/backend_pgm.h"

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "backends/page_limits.h"
#include "backends/strokes.h"
#include "raster/greymap.h"
#include "raster/render.h"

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

// Renders a path list onto the canvas, placed by the page's transform.
void render_paths(render_t *rm, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  const trans_t &t = imginfo->trans;
  const double ox = imginfo->lmar + t.orig[0];
  const double oy = imginfo->bmar + t.orig[1];
  auto place = [&](const lumaric_dpoint_t &p) {
    return lumaric_dpoint_t{ox + p.x * t.x[0] + p.y * t.y[0], oy + p.x * t.x[1] + p.y * t.y[1]};
  };

  for (const lumaric_path_t *p = plist; p; p = p->next) {
    const lumaric_curve_t &c = p->curve;
    if (c.n <= 0) continue; // a curve without segments has no start point
    lumaric_dpoint_t start = place(c.c[c.n - 1][2]);
    render_moveto(rm, start.x, start.y);
    for (int i = 0; i < c.n; i++) {
      if (c.tag[i] == TAG_CURVE) {
        lumaric_dpoint_t p0 = place(c.c[i][0]), p1 = place(c.c[i][1]), p2 = place(c.c[i][2]);
        render_curveto(rm, p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
      } else if (c.tag[i] == TAG_CORNER) {
        lumaric_dpoint_t p1 = place(c.c[i][1]), p2 = place(c.c[i][2]);
        render_lineto(rm, p1.x, p1.y);
        render_lineto(rm, p2.x, p2.y);
      }
    }
  }
  render_close(rm);
}

// The strokes of a centreline trace at their widths: every straight piece
// of the flattened stroke as a rectangle and every point as a disk, each a
// closed counter-clockwise shape, so that the coverages add up to the
// round-capped, round-joined stroke.
void render_strokes(render_t *rm, const lumaric_path_t *strokes, const imginfo_t *imginfo) {
  const trans_t &t = imginfo->trans;
  const double ox = imginfo->lmar + t.orig[0];
  const double oy = imginfo->bmar + t.orig[1];
  auto shape = [&](const lumaric_dpoint_t *v, int n) {
    auto place = [&](const lumaric_dpoint_t &p) {
      return lumaric_dpoint_t{ox + p.x * t.x[0] + p.y * t.y[0], oy + p.x * t.x[1] + p.y * t.y[1]};
    };
    lumaric_dpoint_t q = place(v[0]);
    render_moveto(rm, q.x, q.y);
    for (int k = 1; k < n; k++) {
      q = place(v[k]);
      render_lineto(rm, q.x, q.y);
    }
    render_close(rm);
  };
  constexpr int SIDES = 24, STEPS = 16;
  for (const lumaric_path_t *p = strokes; p; p = p->next) {
    if (p->curve.n <= 0) continue;
    std::vector<lumaric_dpoint_t> pts{stroke_start(p)};
    stroke_pieces(
        p, [&](lumaric_dpoint_t q) { pts.push_back(q); },
        [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
          lumaric_dpoint_t s = pts.back();
          for (int k = 1; k <= STEPS; k++) {
            double u = (double)k / STEPS, v = 1 - u;
            double c0 = v * v * v, c1 = 3 * v * v * u, c2 = 3 * v * u * u, c3 = u * u * u;
            pts.push_back({c0 * s.x + c1 * a.x + c2 * b.x + c3 * q.x,
                           c0 * s.y + c1 * a.y + c2 * b.y + c3 * q.y});
          }
        });
    double r = p->stroke_width / 2;
    lumaric_dpoint_t v[SIDES];
    for (size_t k = 0; k < pts.size(); k++) {
      for (int j = 0; j < SIDES; j++) {
        double a = 2 * M_PI * j / SIDES;
        v[j] = {pts[k].x + r * std::cos(a), pts[k].y + r * std::sin(a)};
      }
      shape(v, SIDES);
      if (k == 0) continue;
      lumaric_dpoint_t a = pts[k - 1], b = pts[k];
      double dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
      if (l == 0) continue;
      double nx = -dy / l * r, ny = dx / l * r;
      lumaric_dpoint_t quad[4] = {
          {a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}, {a.x + nx, a.y + ny}};
      shape(quad, 4);
    }
  }
}

// Colour layers: each layer's coverage (rendered on gm, with a fresh
// renderer, so that no crossing carries over) blends its grey over the
// layers below, on white, into out.
int render_layers(greymap_t *gm, greymap_t *out, const imginfo_t *imginfo, int mode) {
  gm_clear(out, 255);
  for (int k = 0; k < imginfo->layers->n; k++) {
    uint32_t c = imginfo->layers->layer[k].color;
    int grey =
        (int)((299 * (c >> 16 & 0xff) + 587 * (c >> 8 & 0xff) + 114 * (c & 0xff) + 500) / 1000);
    gm_clear(gm, 255);
    std::unique_ptr<render_t, render_deleter> rm(render_new(gm));
    if (!rm) return 1;
    render_paths(rm.get(), imginfo->layers->layer[k].plist, imginfo);
    for (int y = 0; y < gm->h; y++)
      for (int x = 0; x < gm->w; x++) {
        int cover = 255 - gm_map_sample(gm_uget(gm, x, y), mode);
        int v = gm_uget(out, x, y);
        gm_uput(out, x, y, (v * (255 - cover) + grey * cover + 127) / 255);
      }
  }
  return 0;
}

// The canvas's width and height (-1 when out of range).
void canvas(const imginfo_t *imginfo, int *w, int *h) {
  const trans_t &t = imginfo->trans;
  // the sums are formed in this order
  *w = canvas_size((imginfo->lmar + t.bb[0]) + imginfo->rmar);
  *h = canvas_size((t.bb[1] + imginfo->tmar) + imginfo->bmar);
}

} // namespace

int page_pgm(writer_t *wr, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  if (imginfo->body) {
    wr->out->put(imginfo->body->bytes);
    return 0;
  }
  return body_pgm(wr, plist, imginfo);
}

long long pgm_render_bytes(const imginfo_t *imginfo) {
  int w, h;
  canvas(imginfo, &w, &h);
  if (w < 0 || h < 0) return 0;
  const long long samples = (long long)w * h;
  const long long map = samples * (long long)sizeof(gm_sample_t);
  // and the page's bytes, a byte a pixel, written while the canvas is held
  return (imginfo->layers ? 2 : 1) * map + (long long)h * (long long)sizeof(int) + samples;
}

int body_pgm(writer_t *wr, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  int w, h;
  canvas(imginfo, &w, &h);
  if (w < 0 || h < 0) return page_refuse(wr, "image size out of range");
  std::unique_ptr<greymap_t, gm_deleter> gm(gm_new(w, h));
  if (!gm) return 1;
  // A mirroring placement reverses every outline's orientation.
  int mode = imginfo->width * imginfo->height < 0 ? GM_MODE_CLAMP_INVERTED : GM_MODE_CLAMP;
  std::unique_ptr<greymap_t, gm_deleter> out;
  if (imginfo->layers) {
    out.reset(gm_new(w, h));
    if (!out || render_layers(gm.get(), out.get(), imginfo, mode)) return 1;
  } else {
    std::unique_ptr<render_t, render_deleter> rm(render_new(gm.get()));
    if (!rm) return 1;
    gm_clear(gm.get(), 255);
    render_paths(rm.get(), plist, imginfo);
    render_strokes(rm.get(), imginfo->strokes, imginfo);
  }

  // the greymap writer writes to a stream: one that feeds the sink
  FILE *fout = sink_stream(wr->out);
  if (!fout) return 1;
  if (out)
    gm_writepgm(fout, out.get(), "created by " LUMARIC_CREATOR, 1, GM_MODE_CLAMP, 1.0);
  else
    gm_writepgm(fout, gm.get(), "created by " LUMARIC_CREATOR, 1, mode, wr->set.gamma);
  std::fclose(fout);
  return 0;
}
