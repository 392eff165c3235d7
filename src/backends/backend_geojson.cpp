// Purpose: GeoJSON output.  A FeatureCollection with one Polygon Feature per
// outer boundary, whose rings are the boundary and its holes; shapes inside
// holes follow as Features of their own.  GeoJSON has no curves, so every
// Bezier segment is flattened into eight straight pieces.  Numbers carry just
// enough decimals for the output quantum of 1/unit pixel.
#include "backends/backend_geojson.h"

#include <cmath>

#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/strokes.h"

namespace {

// One page's numbers and current point.
struct geojson_state {
  int decimals = 0;              // numbers as "%.<decimals>f"; "%e" when negative
  lumaric_dpoint_t cur = {0, 0}; // last point written in the current ring
};

// The number format for the page: d decimals, d = ceil(log10(unit / m)),
// where m is the smaller scale factor (output units per pixel).
void set_format(geojson_state &st, const trans_t *t, double unit) {
  double m = std::fmin(std::fabs(t->scalex), std::fabs(t->scaley));
  double d = (m == 0 || unit == 0) ? 0 : std::ceil(std::log10(unit / m));
  if (d > 20)
    st.decimals = -1;
  else if (d > 0)
    st.decimals = (int)d;
  else
    st.decimals = 0; // also for a NaN
}

// x printed with the page's format ("%.<decimals>f", or "%e"); a numtext
// holds any double in any of these formats ("%.20f" of the largest double
// needs 331 characters), so no number is ever cut short.
void put_number(const geojson_state &st, numtext &t, double x) {
  if (st.decimals < 0)
    t.scientific(x, 6);
  else
    t.fixed(x, st.decimals);
}

void write_point(geojson_state &st, sink_t *fout, const char *prefix, lumaric_dpoint_t p) {
  fout->puts(prefix);
  numtext x, y;
  x << '[';
  put_number(st, x, p.x);
  x << ", ";
  put_number(st, y, p.y);
  y << ']';
  fout->put(x.data(), x.size());
  fout->put(y.data(), y.size());
  st.cur = p;
}

// A Bezier segment from the current point, flattened into eight pieces.
void write_curve(geojson_state &st, sink_t *fout, lumaric_dpoint_t c1, lumaric_dpoint_t c2,
                 lumaric_dpoint_t c3, const trans_t *t) {
  lumaric_dpoint_t s = st.cur;
  lumaric_dpoint_t p1 = trans(c1, t);
  lumaric_dpoint_t p2 = trans(c2, t);
  lumaric_dpoint_t p3 = trans(c3, t);
  // Bernstein form, summed left to right as (1-u)^3 s + 3 (1-u)^2 u p1 +
  // 3 (1-u) u^2 p2 + u^3 p3; at u = 1 this is exactly p3.
  double u = 0.125;
  for (int k = 0; k < 8; k++, u += 0.125) {
    double v = 1 - u;
    double a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
    write_point(
        st, fout, ", ",
        {a * s.x + b * p1.x + c * p2.x + d * p3.x, a * s.y + b * p1.y + c * p2.y + d * p3.y});
  }
}

// One ring in the path's own point order; it closes on its first position
// because the last segment ends where the first begins.
void geojson_path(geojson_state &st, sink_t *fout, const lumaric_curve_t *curve, const trans_t *t) {
  int n = curve->n;
  fout->puts("      [");
  if (n > 0) write_point(st, fout, "", trans(curve->c[n - 1][2], t));
  for (int i = 0; i < n; i++) {
    if (curve->tag[i] == TAG_CORNER) {
      write_point(st, fout, ", ", trans(curve->c[i][1], t));
      write_point(st, fout, ", ", trans(curve->c[i][2], t));
    } else if (curve->tag[i] == TAG_CURVE) {
      write_curve(st, fout, curve->c[i][0], curve->c[i][1], curve->c[i][2], t);
    }
  }
  fout->puts(" ]");
}

// The Features of the strokes: LineStrings with their widths in output
// units; a closed stroke's line ends where it starts.
void write_strokes(geojson_state &st, sink_t *fout, const lumaric_path_t *strokes, bool first,
                   const trans_t *t) {
  double scale = std::fabs(t->scalex);
  for (const lumaric_path_t *p = strokes; p; p = p->next, first = false) {
    if (!first) fout->puts(",\n");
    numtext wd;
    put_number(st, wd, p->stroke_width * scale);
    fout->puts("{ \"type\": \"Feature\",\n  \"properties\": { \"stroke-width\": ");
    fout->put(wd.data(), wd.size());
    fout->puts(" },\n  \"geometry\": {\n    \"type\": \"LineString\",\n    \"coordinates\":\n"
               "      [");
    write_point(st, fout, "", trans(stroke_start(p), t));
    stroke_pieces(
        p, [&](lumaric_dpoint_t q) { write_point(st, fout, ", ", trans(q, t)); },
        [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
          write_curve(st, fout, a, b, q, t);
        });
    fout->puts(" ]\n  }\n}");
  }
}

// The Features of a sibling list and, after each, those inside its holes.
// k: the colour layer of the paths, whose fills give the properties; -1:
// none, empty properties.
void write_polygons(geojson_state &st, sink_t *fout, const lumaric_path_t *list, int first,
                    const trans_t *t, int k, const region_fills &fills) {
  for (const lumaric_path_t *p = list; p; p = p->sibling) {
    if (!(p == list && first)) fout->puts(",\n");
    fout->puts("{ \"type\": \"Feature\",\n");
    if (k < 0)
      fout->puts("  \"properties\": { },\n");
    else
      fout->printf("  \"properties\": { \"fill\": \"#%06x\", \"layer\": %d },\n",
                   (unsigned)fills.of(p), k);
    fout->puts("  \"geometry\": {\n"
               "    \"type\": \"Polygon\",\n"
               "    \"coordinates\": [\n");
    geojson_path(st, fout, &p->curve, t);
    for (const lumaric_path_t *h = p->childlist; h; h = h->sibling) {
      fout->puts(",\n");
      geojson_path(st, fout, &h->curve, t);
    }
    fout->puts("    ]\n  }\n}");
    for (const lumaric_path_t *h = p->childlist; h; h = h->sibling)
      write_polygons(st, fout, h->childlist, 0, t, k, fills);
  }
}

} // namespace

int page_geojson(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  sink_t *fout = w->out;
  geojson_state st;
  // The placement with the margins folded into the origin.
  trans_t t = imginfo->trans;
  t.orig[0] = imginfo->lmar + imginfo->trans.orig[0];
  t.orig[1] = imginfo->bmar + imginfo->trans.orig[1];
  if (!page_curves_fit(imginfo, plist, &t, 1, REAL_LIMIT))
    return page_refuse(w, "coordinates out of range");
  set_format(st, &t, w->set.unit);

  fout->puts("{\n\"type\": \"FeatureCollection\",\n\"features\": [\n");
  // Colour layers: every region with its fill and its layer's index.
  bool first = true;
  for_each_fill(w, imginfo, plist, [&](const lumaric_path_t *list, int k) {
    write_polygons(st, fout, list, first, &t, k, region_fills(imginfo, k, w->set.color));
    if (list) first = false;
    return 0;
  });
  write_strokes(st, fout, imginfo->strokes, first, &t);
  fout->puts("\n]\n}\n");
  return 0;
}
