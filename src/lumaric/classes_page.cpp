// Purpose: the regions of a classified raster as a GeoJSON coverage (or
// SVG groups by value, or DXF layers by value).  The
// rings run along the pixel edges, and both neighbours of a boundary hold
// the same vertices, transformed and printed by the same code, so the
// printed regions share their boundaries exactly.
#include "lumaric/classes_page.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "backends/backend_dxf.h"
#include "backends/numtext.h"
#include "engine/classes.h"
#include "lumaric/pages.h"
#include "raster/class_raster.h"

namespace {

// Where a lattice point goes: the georeferencing's transform, else pixels
// with rows upwards (the tracer's own pixel coordinates), and the decimals
// that hold 1/unit of a pixel.
struct placement {
  georef_t g;
  int h;
  int decimals = 0;
  bool reverse = false; // the transform mirrors: rings are written backwards

  placement(const georef_t *geo, int height, double unit) : h(height) {
    if (geo) g = *geo;
    if (!g.set) {
      g.a = 0, g.b = 1, g.c = 0, g.d = height, g.e = 0, g.f = -1;
      return;
    }
    const double m = std::fmin(std::hypot(g.b, g.e), std::hypot(g.c, g.f));
    const double d = m > 0 && unit > 0 ? std::ceil(std::log10(unit / m)) : 0;
    decimals = d > 17 ? 17 : d > 0 ? (int)d : 0;
    // The traced outer rings turn clockwise with rows downwards; GeoJSON's
    // turn counter-clockwise with Y upwards.
    reverse = g.b * g.f - g.c * g.e < 0;
  }
  lumaric_dpoint_t at(class_point_t p) const {
    return {g.a + p.x * g.b + p.y * g.c, g.d + p.x * g.e + p.y * g.f};
  }
  void put(numtext &t, class_point_t p) const {
    const lumaric_dpoint_t q = at(p);
    t << '[';
    t.fixed(q.x, decimals);
    t << ", ";
    t.fixed(q.y, decimals);
    t << ']';
  }
};

// classes_trace over the raster's values, of either width.
bool trace_raster(const class_raster_t &r, const std::vector<uint8_t> &traced,
                  const std::function<bool(int value, const class_rings_t &rings)> &region) {
  return r.v.visit([&](const auto *v) { return classes_trace(v, r.w, r.h, traced, region); });
}

void write_region(sink_t *out, const placement &pl, int value, const class_rings_t &rings,
                  bool first) {
  out->printf("%s{ \"type\": \"Feature\",\n  \"properties\": { \"value\": %d },\n"
              "  \"geometry\": {\n    \"type\": \"Polygon\",\n    \"coordinates\": [\n",
              first ? "" : ",\n", value);
  for (size_t r = 0; r < rings.size(); r++) {
    const std::vector<class_point_t> &ring = rings[r];
    out->puts(r ? ",\n      [" : "      [");
    const size_t n = ring.size();
    // Closed on its first point, which GeoJSON repeats at the end.
    for (size_t i = 0; i <= n; i++) {
      numtext t;
      if (i) t << ", ";
      pl.put(t, ring[pl.reverse ? (n - i) % n : i % n]);
      out->put(t.data(), t.size());
    }
    out->puts(" ]");
  }
  out->puts("\n    ]\n  }\n}");
}

// A value's own colour, its bits mixed.
unsigned value_colour(int value) { return ((unsigned)value * 2654435761u) >> 8 & 0xffffff; }

// DXF: a layer per value present ("value_7"), a closed polyline per ring,
// in the georeferencing's coordinates.
void write_dxf(sink_t *out, const class_raster_t &r, const std::vector<uint8_t> &traced,
               const placement &pl, const georef_t &geo) {
  std::vector<uint8_t> present(65536, 0);
  for (size_t i = 0; i < r.v.size(); i++) present[r.v[i]] = traced[r.v[i]];
  std::vector<std::string> names(65536);
  std::vector<std::string> layers;
  std::vector<uint32_t> colours;
  for (int v = 0; v < 65536; v++)
    if (present[v]) {
      names[v] = "value_" + std::to_string(v);
      layers.push_back(names[v]);
      colours.push_back(value_colour(v));
    }
  double lo[2] = {0, 0}, hi[2] = {(double)r.w, (double)r.h};
  if (geo.set) georef_extent(geo, r.w, r.h, lo, hi);
  dxf_rings_begin(out, lo, hi, layers, colours);
  std::vector<lumaric_dpoint_t> points;
  trace_raster(r, traced, [&](int value, const class_rings_t &rings) {
    for (const std::vector<class_point_t> &ring : rings) {
      points.clear();
      for (class_point_t p : ring) points.push_back(pl.at(p));
      dxf_ring(out, names[value].c_str(), points);
    }
    return true;
  });
  dxf_rings_end(out);
}

// A region as SVG path data in pixels (rows downwards, as SVG's), its
// holes filled by the even-odd rule.
void svg_region(std::string &out, const class_rings_t &rings) {
  out += "<path d=\"";
  for (const std::vector<class_point_t> &ring : rings) {
    const char *cmd = "M";
    for (class_point_t p : ring) {
      numtext t;
      t << cmd << (long)p.x << ' ' << (long)p.y;
      out.append(t.data(), t.size());
      cmd = " L";
    }
    out += " Z";
  }
  out += "\"/>\n";
}

// The regions of each value in a group of their own, with a fill of the
// value's own (its bits mixed into a colour); the groups are held until
// the raster is done, in the order of the values.
void write_svg(sink_t *out, const class_raster_t &r, const std::vector<uint8_t> &traced) {
  std::map<int, std::string> group;
  trace_raster(r, traced, [&](int value, const class_rings_t &rings) {
    svg_region(group[value], rings);
    return true;
  });
  out->printf("<?xml version=\"1.0\" standalone=\"no\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
              "viewBox=\"0 0 %d %d\">\n",
              r.w, r.h, r.w, r.h);
  for (const auto &[value, paths] : group) {
    out->printf("<g id=\"value-%d\" fill=\"#%06x\" fill-rule=\"evenodd\">\n", value,
                value_colour(value));
    out->put(paths);
    out->puts("</g>\n");
  }
  out->puts("</svg>\n");
}

} // namespace

status_t trace_classes(const info_t &o, read_context_t &rc, writer_t *w, FILE *fin,
                       const char *infile, const georef_t &world) {
  class_raster_t r;
  std::string error;
  if (!class_raster_read(fin, infile, rc, &r, &error))
    return status_fail(STATUS_RUNTIME, "lumaric: %s\n", error.c_str());
  std::vector<uint8_t> traced(65536, o.class_values.empty() ? 1 : 0);
  for (int v : o.class_values) traced[v] = 1;
  const int nodata = o.nodata >= 0 ? o.nodata : r.nodata;
  if (nodata >= 0) traced[nodata] = 0;

  sink_t *out = w->out;
  if (std::strcmp(w->backend->name, "svg") == 0) {
    write_svg(out, r, traced);
    out->flush();
    return {};
  }
  georef_t geo = page_georef(o, r.georef, world);
  const placement pl(geo.set ? &geo : nullptr, r.h, w->set.unit);
  if (std::strcmp(w->backend->name, "dxf") == 0) {
    write_dxf(out, r, traced, pl, geo);
    out->flush();
    return {};
  }
  out->puts("{\n\"type\": \"FeatureCollection\",\n");
  if (geo.set && geo.epsg && geo.epsg != 4326)
    out->printf("\"crs\": { \"type\": \"name\", \"properties\": "
                "{ \"name\": \"urn:ogc:def:crs:EPSG::%d\" } },\n",
                geo.epsg);
  out->puts("\"features\": [\n");
  bool first = true;
  trace_raster(r, traced, [&](int value, const class_rings_t &rings) {
    write_region(out, pl, value, rings, first);
    first = false;
    return true;
  });
  out->puts("\n]\n}\n");
  out->flush();
  return {};
}
