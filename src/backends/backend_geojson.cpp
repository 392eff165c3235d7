// Purpose: GeoJSON output.  A FeatureCollection with one Polygon Feature per
// outer boundary, whose rings are the boundary and its holes; shapes inside
// holes follow as Features of their own.  GeoJSON has no curves, so every
// Bezier segment is flattened into eight straight pieces (a stroke's into as
// many as keep it within 0.02 px).  Numbers carry just enough decimals for
// the output quantum of 1/unit pixel.
#include "backends/backend_geojson.h"

#include <cmath>

#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/ranges.h"
#include "backends/strokes.h"
#include "backends/valid_polygons.h"
#include "common/parallel.h"

namespace {

// One page's number format.
struct geojson_state {
  int decimals = 0; // numbers as "%.<decimals>f"; "%e" when negative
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

void write_point(const geojson_state &st, sink_t *fout, const char *prefix, lumaric_dpoint_t p) {
  fout->puts(prefix);
  numtext x, y;
  x << '[';
  put_number(st, x, p.x);
  x << ", ";
  put_number(st, y, p.y);
  y << ']';
  fout->put(x.data(), x.size());
  fout->put(y.data(), y.size());
}

// A Bezier segment from the placed point s to the traced control points
// c1, c2 and end c3, flattened into pieces (eight, or for a stroke as many
// as keep each piece's chord within STROKE_CHORD_TOL pixels of the curve)
// whose ends are handed to emit; returns the placed end.
template <class F>
lumaric_dpoint_t curve_points(lumaric_dpoint_t s, lumaric_dpoint_t c1, lumaric_dpoint_t c2,
                              lumaric_dpoint_t c3, const trans_t *t, int pieces, F emit) {
  lumaric_dpoint_t p1 = trans(c1, t);
  lumaric_dpoint_t p2 = trans(c2, t);
  lumaric_dpoint_t p3 = trans(c3, t);
  // Bernstein form, summed left to right as (1-u)^3 s + 3 (1-u)^2 u p1 +
  // 3 (1-u) u^2 p2 + u^3 p3; at u = 1 this is exactly p3.
  for (int k = 1; k <= pieces; k++) {
    double u = (double)k / pieces, v = 1 - u;
    double a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
    emit({a * s.x + b * p1.x + c * p2.x + d * p3.x, a * s.y + b * p1.y + c * p2.y + d * p3.y});
  }
  return p3;
}

// Chords of a stroke's curves keep within this of them (pixels): chords lie
// inside a curve, and eight pieces of a long joined segment would pull the
// line 0.1 to 0.3 px towards its centre of curvature.
constexpr double STROKE_CHORD_TOL = 0.02;

// Pieces of the Bezier segment a, b, c, d (pixels) whose chords keep within
// STROKE_CHORD_TOL: n pieces deviate at most M / (8 n^2), M bounding the
// second derivative by 6 times the larger second difference of the control
// points.
int curve_pieces(lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t c, lumaric_dpoint_t d) {
  double x1 = a.x - 2 * b.x + c.x, y1 = a.y - 2 * b.y + c.y;
  double x2 = b.x - 2 * c.x + d.x, y2 = b.y - 2 * c.y + d.y;
  double e1 = x1 * x1 + y1 * y1, e2 = x2 * x2 + y2 * y2;
  double m = 6 * std::sqrt(e1 > e2 ? e1 : e2);
  double n = std::ceil(std::sqrt(m / (8 * STROKE_CHORD_TOL)));
  return n < 8 ? 8 : n > 256 ? 256 : (int)n;
}

// The points of one ring in the path's own point order, each handed to
// emit; the ring closes on its first position because the last segment
// ends where the first begins.
template <class F> void ring_points(const lumaric_curve_t *curve, const trans_t *t, F emit) {
  int n = curve->n;
  if (n == 0) return;
  lumaric_dpoint_t cur = trans(curve->c[n - 1][2], t);
  emit(cur);
  for (int i = 0; i < n; i++) {
    if (curve->tag[i] == TAG_CORNER) {
      emit(trans(curve->c[i][1], t));
      emit(cur = trans(curve->c[i][2], t));
    } else if (curve->tag[i] == TAG_CURVE) {
      cur = curve_points(cur, curve->c[i][0], curve->c[i][1], curve->c[i][2], t, 8, emit);
    }
  }
}

// The points of a stroke of a centreline trace, each handed to emit; a
// closed stroke ends where it starts.
template <class F> void stroke_points(const lumaric_path_t *p, const trans_t *t, F emit) {
  lumaric_dpoint_t start = stroke_start(p), last = start;
  lumaric_dpoint_t cur = trans(start, t);
  emit(cur);
  stroke_pieces(
      p,
      [&](lumaric_dpoint_t q) {
        emit(cur = trans(q, t));
        last = q;
      },
      [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
        cur = curve_points(cur, a, b, q, t, curve_pieces(last, a, b, q), emit);
        last = q;
      });
}

// One ring's line of positions.
template <class F> void write_ring(const geojson_state &st, sink_t *fout, F each_point) {
  fout->puts("      [");
  const char *prefix = "";
  each_point([&](lumaric_dpoint_t q) {
    write_point(st, fout, prefix, q);
    prefix = ", ";
  });
  fout->puts(" ]");
}

void geojson_path(const geojson_state &st, sink_t *fout, const lumaric_curve_t *curve,
                  const trans_t *t) {
  write_ring(st, fout, [&](auto emit) { ring_points(curve, t, emit); });
}

// A Feature's lines before its rings and after them.  k: the colour layer
// of the paths, whose fills give the properties; -1: none, empty
// properties.
void feature_head(sink_t *fout, int k, int fill) {
  fout->puts("{ \"type\": \"Feature\",\n");
  if (k < 0)
    fout->puts("  \"properties\": { },\n");
  else
    fout->printf("  \"properties\": { \"fill\": \"#%06x\", \"layer\": %d },\n", (unsigned)fill, k);
  fout->puts("  \"geometry\": {\n"
             "    \"type\": \"Polygon\",\n"
             "    \"coordinates\": [\n");
}

void feature_tail(sink_t *fout) { fout->puts("    ]\n  }\n}"); }

// A polygon waiting for its repair: its outer path, layer and fill, and
// what the repair made of it.
struct repair_job {
  const lumaric_path_t *p;
  int k, fill;
  polygon_t poly;
  std::vector<polygon_t> fixed;
  polygon_repair::result r;
};

// The repairs of valid polygons, one per worker, which take the polygons
// in batches on the workers; the batch is written in its order.
struct repair_batch {
  std::vector<std::unique_ptr<polygon_repair>> repair;
  std::vector<repair_job> jobs;
  static constexpr size_t SIZE = 4096;
};

// Where the Features go: the stream, and with valid polygons the batch
// that each polygon passes first.
struct feature_out {
  const geojson_state &st;
  sink_t *fout;
  const trans_t *t;
  repair_batch *batch; // null: the rings as traced
  bool first;
  int failures = 0; // polygons the repair could not handle
};

// The polygon of an outer path and its holes, on the printed grid, made
// valid by repair.
void repair_polygon(polygon_repair &repair, const trans_t *t, repair_job &j) {
  auto collect = [&](const lumaric_path_t *q) {
    ring_t &r = j.poly.emplace_back();
    ring_points(&q->curve, t, [&](lumaric_dpoint_t x) {
      r.push_back({repair.round(x.x), repair.round(x.y)});
    });
  };
  collect(j.p);
  for (const lumaric_path_t *h = j.p->childlist; h; h = h->sibling) collect(h);
  j.r = repair.check(j.poly, j.fixed);
  if (j.r != polygon_repair::REPLACED) {
    j.fixed.clear();
    j.fixed.push_back(std::move(j.poly));
  }
}

// The batch's polygons made valid on the workers, then written in order:
// each as traced when it is valid, else the valid polygons that cover its
// area, each a Feature.
void flush_batch(feature_out &o) {
  std::vector<repair_job> &b = o.batch->jobs;
  run_items((int)b.size(), (int)o.batch->repair.size(),
            [&](int i, int w) { repair_polygon(*o.batch->repair[w], o.t, b[i]); });
  for (repair_job &j : b) {
    if (j.r == polygon_repair::FAILED) o.failures++;
    for (const polygon_t &q : j.fixed) {
      if (!o.first) o.fout->puts(",\n");
      o.first = false;
      feature_head(o.fout, j.k, j.fill);
      for (size_t i = 0; i < q.size(); i++) {
        if (i) o.fout->puts(",\n");
        write_ring(o.st, o.fout, [&](auto emit) {
          for (lumaric_dpoint_t x : q[i]) emit(x);
        });
      }
      feature_tail(o.fout);
    }
  }
  b.clear();
}

void write_polygons(feature_out &o, const lumaric_path_t *list, int k, const region_fills &fills);

// The Features of path p and, after them, those inside its holes.
void write_polygon(feature_out &o, const lumaric_path_t *p, int k, const region_fills &fills) {
  if (o.batch) {
    o.batch->jobs.push_back({p, k, (int)fills.of(p), {}, {}, polygon_repair::VALID});
    if (o.batch->jobs.size() == repair_batch::SIZE) flush_batch(o);
  } else {
    if (!o.first) o.fout->puts(",\n");
    o.first = false;
    feature_head(o.fout, k, (int)fills.of(p));
    geojson_path(o.st, o.fout, &p->curve, o.t);
    for (const lumaric_path_t *h = p->childlist; h; h = h->sibling) {
      o.fout->puts(",\n");
      geojson_path(o.st, o.fout, &h->curve, o.t);
    }
    feature_tail(o.fout);
  }
  for (const lumaric_path_t *h = p->childlist; h; h = h->sibling)
    write_polygons(o, h->childlist, k, fills);
}

// The Features of a sibling list and, after each, those inside its holes.
void write_polygons(feature_out &o, const lumaric_path_t *list, int k, const region_fills &fills) {
  for (const lumaric_path_t *p = list; p; p = p->sibling) write_polygon(o, p, k, fills);
}

// The Features of the strokes: LineStrings with their widths in output
// units.
void write_strokes(feature_out &o, const lumaric_path_t *strokes) {
  double scale = std::fabs(o.t->scalex);
  for (const lumaric_path_t *p = strokes; p; p = p->next) {
    if (p->curve.n <= 0) continue;
    if (!o.first) o.fout->puts(",\n");
    o.first = false;
    numtext wd;
    put_number(o.st, wd, p->stroke_width * scale);
    o.fout->puts("{ \"type\": \"Feature\",\n  \"properties\": { \"stroke-width\": ");
    o.fout->put(wd.data(), wd.size());
    o.fout->puts(" },\n  \"geometry\": {\n    \"type\": \"LineString\",\n"
                 "    \"coordinates\":\n");
    write_ring(o.st, o.fout, [&](auto emit) { stroke_points(p, o.t, emit); });
    o.fout->puts("\n  }\n}");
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
  if (!page_curves_fit(imginfo, plist, &t, 1, REAL_LIMIT, w->set.threads))
    return page_refuse(w, "coordinates out of range");
  set_format(st, &t, w->set.unit);

  fout->puts("{\n\"type\": \"FeatureCollection\",\n");
  // The reference system by its EPSG code; WGS 84 (EPSG:4326) is GeoJSON's
  // own and is not named.
  if (imginfo->georef && imginfo->georef->epsg && imginfo->georef->epsg != 4326)
    fout->printf("\"crs\": { \"type\": \"name\", \"properties\": "
                 "{ \"name\": \"urn:ogc:def:crs:EPSG::%d\" } },\n",
                 imginfo->georef->epsg);
  fout->puts("\"features\": [\n");
  repair_batch batch;
  if (w->set.valid_polygons)
    for (int i = 0; i < thread_count(w->set.threads); i++)
      batch.repair.push_back(std::make_unique<polygon_repair>(st.decimals));
  feature_out o{st, fout, &t, w->set.valid_polygons ? &batch : nullptr, true};
  // Colour layers: every region with its fill and its layer's index.
  for_each_fill(w, imginfo, plist, [&](const lumaric_path_t *list, int k) {
    region_fills fills(imginfo, k, w->set.color);
    if (o.batch) {
      write_polygons(o, list, k, fills);
      return 0;
    }
    // As traced, each path is one Feature after a separator, whatever came
    // before it: ranges of them are written on the workers.
    const bool first = o.first;
    write_items(fout, siblings_of(list), w->set.threads, [&](sink_t *f, const lumaric_path_t *p) {
      feature_out own{st, f, &t, nullptr, first && p == list};
      write_polygon(own, p, k, fills);
    });
    if (list) o.first = false;
    return 0;
  });
  if (o.batch && !o.batch->jobs.empty()) flush_batch(o);
  write_strokes(o, imginfo->strokes);
  fout->puts("\n]\n}\n");
  if (o.failures) return page_refuse(w, "out of memory making polygons valid");
  return 0;
}
