// Purpose: DXF (release 10, AC1006) output.  Every traced path becomes one
// closed POLYLINE.  DXF polylines know straight pieces and circular arcs
// (the vertex "bulge") but no Bezier curves, so each cubic segment is split
// into two quadratic pieces and each of those is drawn as two arcs.
#include "backends/backend_dxf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/ranges.h"
#include "backends/strokes.h"

namespace {

// The group code of a pair, right-aligned in three columns ("%3d").
void ship_code(sink_t *fout, int code) {
  numtext t;
  if (code >= 0 && code < 10)
    t << "  ";
  else if (code >= 10 && code < 100)
    t << ' ';
  t << code << '\n';
  fout->put(t.data(), t.size());
}

// One group pair: the group code in three columns, then the value.
[[gnu::format(printf, 3, 4)]] void ship(sink_t *fout, int code, const char *fmt, ...) {
  ship_code(fout, code);
  va_list args;
  va_start(args, fmt);
  fout->vprintf(fmt, args);
  va_end(args);
  fout->putc('\n');
}

// A pair with a text value.
void ship_text(sink_t *fout, int code, const char *text) {
  ship_code(fout, code);
  fout->puts(text);
  fout->putc('\n');
}

// A pair with a real value, as "%f" writes it.
void ship_real(sink_t *fout, int code, double v) {
  ship_code(fout, code);
  numtext t;
  t.fixed(v, 6) << '\n';
  fout->put(t.data(), t.size());
}

// layer: the layer's name.
void ship_vertex(sink_t *fout, lumaric_dpoint_t v, double bulge, const char *layer) {
  ship_text(fout, 0, "VERTEX");
  ship_text(fout, 8, layer);
  ship_real(fout, 10, v.x);
  ship_real(fout, 20, v.y);
  ship_real(fout, 42, bulge);
}

lumaric_dpoint_t sub(lumaric_dpoint_t a, lumaric_dpoint_t b) { return {a.x - b.x, a.y - b.y}; }

// a + s (b - a), per coordinate in this grouping.
lumaric_dpoint_t interpolate(lumaric_dpoint_t a, double s, lumaric_dpoint_t b) {
  return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
}

double dot(lumaric_dpoint_t p, lumaric_dpoint_t q) { return p.x * q.x + p.y * q.y; }
double cross(lumaric_dpoint_t p, lumaric_dpoint_t q) { return p.x * q.y - p.y * q.x; }
double len(lumaric_dpoint_t p) { return std::sqrt(dot(p, p)); }

} // namespace

// Two arcs a-g and g-d in place of the quadratic piece a, b, d.  The
// formulas keep their order and grouping: the bulges are written as they come.
void pseudo_quad(sink_t *fout, lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t d,
                 const char *layer) {
  lumaric_dpoint_t u = sub(a, b), w = sub(d, b);
  lumaric_dpoint_t uw = {u.x + w.x, u.y + w.y};
  double s = dot(uw, uw);
  if (cross(u, w) == 0 || s == 0) {
    // a, b, d on one line: a straight piece
    ship_vertex(fout, a, 0, layer);
    return;
  }
  double lu = len(u), lw = len(w);
  double r = lu * lw;
  double f = dot(u, u) + dot(w, w) + 2 * r;
  double t = (f - std::sqrt(f * f - 4 * r * s)) / s;
  lumaric_dpoint_t h = interpolate(a, 0.5, d);
  lumaric_dpoint_t g = interpolate(b, t, h);

  lumaric_dpoint_t p = sub(a, g);
  double den1 = u.y * p.x - u.x * p.y;
  double b1 = den1 == 0 ? -0.0 : -(lu * len(p) - dot(p, u)) / den1;
  lumaric_dpoint_t q = sub(d, g);
  double den2 = w.x * q.y - w.y * q.x;
  double b2 = den2 == 0 ? -0.0 : -(lw * len(q) - dot(q, w)) / den2;

  ship_vertex(fout, a, b1, layer);
  ship_vertex(fout, g, b2, layer);
}

namespace {

// The colour of the AutoCAD colour index i (1 to 255): nine named colours,
// 24 hues in ten shades each (value 1, .8, .6, .5, .3; full and half
// saturation), six greys.
uint32_t aci_rgb(int i) {
  static const uint32_t named[10] = {0,        0xff0000, 0xffff00, 0x00ff00, 0x00ffff,
                                     0x0000ff, 0xff00ff, 0xffffff, 0x808080, 0xc0c0c0};
  static const uint32_t greys[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xbebebe, 0xffffff};
  if (i < 10) return named[i];
  if (i >= 250) return greys[i - 250];
  static const double value[5] = {1, .8, .6, .5, .3};
  double v = value[(i % 10) / 2], s = i % 2 ? .5 : 1;
  double h = (double)((i - 10) / 10) / 4; // sixths of the circle: 15 degrees per hue
  int sector = (int)h;
  double f = h - sector;
  double p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
  double rgb[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
  const double *c = rgb[sector % 6];
  uint32_t out = 0;
  for (int k = 0; k < 3; k++) out = out << 8 | (uint32_t)std::floor(c[k] * 255 + 0.5);
  return out;
}

long rgb_distance(uint32_t a, uint32_t c) {
  long dr = (long)(a >> 16 & 0xff) - (long)(c >> 16 & 0xff);
  long dg = (long)(a >> 8 & 0xff) - (long)(c >> 8 & 0xff);
  long db = (long)(a & 0xff) - (long)(c & 0xff);
  return dr * dr + dg * dg + db * db;
}

// The colour index nearest to a colour (squared RGB distance; the first of
// equals).  Index 7 is drawn black on white and white on black, so it
// stands for both.
int nearest_aci(uint32_t c) {
  int best = 1;
  long bd = -1;
  for (int i = 1; i < 256; i++) {
    long d = rgb_distance(aci_rgb(i), c);
    if (i == 7) d = std::min(d, rgb_distance(0, c));
    if (bd < 0 || d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}

// A colour, as the nearest index and as true colour.
void ship_colour(sink_t *fout, uint32_t c) {
  ship(fout, 62, "%d", nearest_aci(c));
  ship(fout, 420, "%u", (unsigned)c);
}

// The name of a colour layer.
struct layer_name {
  char text[16];
  explicit layer_name(uint32_t c) { std::snprintf(text, sizeof text, "color_%06x", (unsigned)c); }
};

// The layer table: n layers, layer k named name(k) in colour(k).
template <class N, class C> void dxf_layer_table(sink_t *fout, int n, N name, C colour) {
  ship(fout, 0, "SECTION");
  ship(fout, 2, "TABLES");
  ship(fout, 0, "TABLE");
  ship(fout, 2, "LAYER");
  ship(fout, 70, "%d", n);
  for (int k = 0; k < n; k++) {
    ship(fout, 0, "LAYER");
    ship_text(fout, 2, name(k));
    ship(fout, 70, "%d", 0);
    ship_colour(fout, colour(k));
    ship(fout, 6, "CONTINUOUS");
  }
  ship(fout, 0, "ENDTAB");
  ship(fout, 0, "ENDSEC");
}

// The layer table of colour layers: one layer per colour.
void dxf_layers(sink_t *fout, const lumaric_layers_t *layers) {
  std::vector<layer_name> names;
  for (int k = 0; k < layers->n; k++) names.emplace_back(layers->layer[k].color);
  dxf_layer_table(
      fout, layers->n, [&](int k) { return names[k].text; },
      [&](int k) { return layers->layer[k].color; });
}

// The header with the drawing's extent.
void dxf_head(sink_t *fout, const double lo[2], const double hi[2]) {
  ship(fout, 999, "DXF data, created by %s", LUMARIC_CREATOR);
  ship(fout, 0, "SECTION");
  ship(fout, 2, "HEADER");
  ship(fout, 9, "$ACADVER");
  ship(fout, 1, "AC1006");
  ship(fout, 9, "$EXTMIN");
  ship(fout, 10, "%f", lo[0]);
  ship(fout, 20, "%f", lo[1]);
  ship(fout, 30, "%f", 0.0);
  ship(fout, 9, "$EXTMAX");
  ship(fout, 10, "%f", hi[0]);
  ship(fout, 20, "%f", hi[1]);
  ship(fout, 30, "%f", 0.0);
  ship(fout, 0, "ENDSEC");
}

// The vertices of a cubic segment from s: two quadratic pieces, each as
// two arcs.
void dxf_curve(sink_t *fout, lumaric_dpoint_t s, lumaric_dpoint_t p1, lumaric_dpoint_t p2,
               lumaric_dpoint_t p3, const char *layer) {
  lumaric_dpoint_t q1 = interpolate(s, 0.75, p1);
  lumaric_dpoint_t q2 = interpolate(p3, 0.75, p2);
  lumaric_dpoint_t m = interpolate(q1, 0.5, q2);
  pseudo_quad(fout, s, q1, m, layer);
  pseudo_quad(fout, m, q2, p3, layer);
}

// One closed polyline of the path's curve on a layer, in a colour of its
// own when colour >= 0.
void dxf_path(sink_t *fout, const lumaric_curve_t *curve, const trans_t *t, const char *layer,
              int colour) {
  int n = curve->n;
  ship(fout, 0, "POLYLINE");
  ship_text(fout, 8, layer);
  if (colour >= 0) ship_colour(fout, (uint32_t)colour);
  ship(fout, 66, "%d", 1);
  ship(fout, 70, "%d", 1);
  for (int i = 0; i < n; i++) {
    lumaric_dpoint_t s = trans(curve->c[i == 0 ? n - 1 : i - 1][2], t);
    if (curve->tag[i] == TAG_CORNER) {
      ship_vertex(fout, s, 0, layer);
      ship_vertex(fout, trans(curve->c[i][1], t), 0, layer);
    } else if (curve->tag[i] == TAG_CURVE) {
      dxf_curve(fout, s, trans(curve->c[i][0], t), trans(curve->c[i][1], t),
                trans(curve->c[i][2], t), layer);
    }
  }
  ship(fout, 0, "SEQEND");
}

// One stroke of a centreline trace: an open polyline (closed only when the
// stroke is), with its width in output units as start and end width.
void dxf_stroke(sink_t *fout, const lumaric_path_t *p, const trans_t *t) {
  ship(fout, 0, "POLYLINE");
  ship_text(fout, 8, "0");
  ship(fout, 66, "%d", 1);
  ship(fout, 70, "%d", p->open ? 0 : 1);
  double width = p->stroke_width * std::fabs(t->scalex);
  ship_real(fout, 40, width);
  ship_real(fout, 41, width);
  lumaric_dpoint_t s = trans(stroke_start(p), t);
  stroke_pieces(
      p,
      [&](lumaric_dpoint_t q) {
        ship_vertex(fout, s, 0, "0");
        s = trans(q, t);
      },
      [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
        lumaric_dpoint_t e = trans(q, t);
        dxf_curve(fout, s, trans(a, t), trans(b, t), e, "0");
        s = e;
      });
  if (p->open) ship_vertex(fout, s, 0, "0");
  ship(fout, 0, "SEQEND");
}

} // namespace

int page_dxf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  sink_t *fout = w->out;
  // The placement with the margins folded into the origin.
  trans_t t = imginfo->trans;
  t.orig[0] = imginfo->lmar + imginfo->trans.orig[0];
  t.orig[1] = imginfo->bmar + imginfo->trans.orig[1];
  double extx = imginfo->lmar + imginfo->trans.bb[0] + imginfo->rmar;
  double exty = imginfo->bmar + imginfo->trans.bb[1] + imginfo->tmar;
  if (!reals_fit({extx, exty}) ||
      !page_curves_fit(imginfo, plist, &t, 1, REAL_LIMIT, w->set.threads))
    return page_refuse(w, "coordinates out of range");

  // A georeferenced raster's extent is that of its corners.
  double lo[2] = {0, 0}, hi[2] = {extx, exty};
  if (imginfo->georef)
    georef_extent(*imginfo->georef, imginfo->pixwidth, imginfo->pixheight, lo, hi);
  dxf_head(fout, lo, hi);
  if (imginfo->layers) dxf_layers(fout, imginfo->layers);
  ship(fout, 0, "SECTION");
  ship(fout, 2, "ENTITIES");
  for_each_fill(w, imginfo, plist, [&](const lumaric_path_t *list, int k) {
    layer_name name((uint32_t)w->set.color);
    region_fills fills(imginfo, k, w->set.color);
    std::vector<const lumaric_path_t *> paths;
    for (const lumaric_path_t *p = list; p; p = p->next) paths.push_back(p);
    write_items(fout, paths, w->set.threads, [&](sink_t *f, const lumaric_path_t *p) {
      dxf_path(f, &p->curve, &t, k >= 0 ? name.text : "0", k >= 0 ? fills.of(p) : -1);
    });
    return 0;
  });
  for (const lumaric_path_t *p = imginfo->strokes; p; p = p->next)
    if (p->curve.n > 0) dxf_stroke(fout, p, &t);
  ship(fout, 0, "ENDSEC");
  ship(fout, 0, "EOF");
  return 0;
}

void dxf_rings_begin(sink_t *fout, const double lo[2], const double hi[2],
                     const std::vector<std::string> &layers, const std::vector<uint32_t> &colours) {
  dxf_head(fout, lo, hi);
  dxf_layer_table(
      fout, (int)layers.size(), [&](int k) { return layers[k].c_str(); },
      [&](int k) { return colours[k]; });
  ship(fout, 0, "SECTION");
  ship(fout, 2, "ENTITIES");
}

void dxf_ring(sink_t *fout, const char *layer, const std::vector<lumaric_dpoint_t> &points) {
  ship(fout, 0, "POLYLINE");
  ship_text(fout, 8, layer);
  ship(fout, 66, "%d", 1);
  ship(fout, 70, "%d", 1);
  for (lumaric_dpoint_t p : points) ship_vertex(fout, p, 0, layer);
  ship(fout, 0, "SEQEND");
}

void dxf_rings_end(sink_t *fout) {
  ship(fout, 0, "ENDSEC");
  ship(fout, 0, "EOF");
}
