// Purpose: the regions of a classified raster as a GeoJSON coverage (or
// SVG groups by value, or DXF layers by value), traced on the calling
// thread and formatted on the others.  Both neighbours of a boundary hold
// the same points (its fitted chain, or its pixel edges), transformed and
// printed by the same code, so the printed regions share their boundaries
// exactly.
#include "lumaric/classes_page.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "backends/backend_dxf.h"
#include "backends/numtext.h"
#include "common/parallel.h"
#include "engine/classes.h"
#include "lumaric/pages.h"
#include "raster/class_raster.h"

namespace {

// A coordinate given in half pixels, written exactly ("12" or "12.5").
void put_half(numtext &t, int32_t twice) {
  t << (long)(twice >> 1);
  if (twice & 1) t << ".5";
}

// Where a point of a ring (in half pixels) goes: the georeferencing's
// transform, printed with the decimals that hold 1/unit of a pixel, else
// pixels with rows upwards (the tracer's own pixel coordinates), printed
// exactly.
struct placement {
  georef_t g;
  int h;
  int decimals = 0;
  bool reverse = false; // the transform mirrors: rings are written backwards

  // fit: the rings hold fitted chains, whose points must not move by a
  // sixteenth of a pixel, so the decimals hold an eighth of a pixel at
  // least, measured along the transform's shortest stretch.
  placement(const georef_t *geo, int height, double unit, bool fit) : h(height) {
    if (geo) g = *geo;
    if (!g.set) {
      g.a = 0, g.b = 1, g.c = 0, g.d = height, g.e = 0, g.f = -1;
      return;
    }
    const double det = g.b * g.f - g.c * g.e;
    double m = std::fmin(std::hypot(g.b, g.e), std::hypot(g.c, g.f));
    if (fit) {
      const double t = g.b * g.b + g.c * g.c + g.e * g.e + g.f * g.f;
      const double longest = std::sqrt((t + std::sqrt(std::fmax(0, t * t - 4 * det * det))) / 2);
      m = longest > 0 ? std::fabs(det) / longest : 0;
      unit = std::fmax(unit, 8);
    }
    const double d = m > 0 && unit > 0 ? std::ceil(std::log10(unit / m)) : 0;
    decimals = d > 17 ? 17 : d > 0 ? (int)d : 0;
    // The traced outer rings turn clockwise with rows downwards; GeoJSON's
    // turn counter-clockwise with Y upwards.
    reverse = det < 0;
  }
  lumaric_dpoint_t at(class_point_t p) const {
    const double x = p.x * 0.5, y = p.y * 0.5;
    return {g.a + x * g.b + y * g.c, g.d + x * g.e + y * g.f};
  }
  void put(numtext &t, class_point_t p) const {
    t << '[';
    if (!g.set) {
      put_half(t, p.x);
      t << ", ";
      put_half(t, 2 * h - p.y);
    } else {
      const lumaric_dpoint_t q = at(p);
      t.fixed(q.x, decimals);
      t << ", ";
      t.fixed(q.y, decimals);
    }
    t << ']';
  }
};

// A traced region on its way out: its value and rings, then its text.
struct region_text {
  int value;
  class_rings_t rings;
  std::string text;
};

// The regions of r, traced on the calling thread in batches of a bounded
// number of vertices; while the next batch is traced, the one before is
// formatted on the other threads, each region's text by
// format(out, value, rings) into a sink of its worker's, and then handed
// in the order traced to write(value, text), on one thread at a time.
template <class Format, class Write>
void trace_regions(const class_raster_t &r, const std::vector<uint8_t> &traced, int threads,
                   Format format, Write write) {
  constexpr size_t BATCH_VERTICES = 1 << 18, BATCH_REGIONS = 1 << 14;
  // The formatting takes about a third of the tracing's time: three
  // workers keep up with it, more only wait for each other's last region
  // at every batch.
  const int workers = std::max(1, std::min({threads, available_cores(), 4}) - 1);
  // A sink per worker, made on first use, whose bytes go to its text.
  struct text_sink {
    std::string *to = nullptr;
    sink_t sink{[](void *ctx, const char *data, size_t len) {
                  static_cast<text_sink *>(ctx)->to->append(data, len);
                  return 0;
                },
                this};
  };
  std::vector<std::unique_ptr<text_sink>> sinks(workers);
  std::vector<region_text> batch, busy;
  size_t vertices = 0;
  // A failure to get memory on the workers stops the run and reaches the
  // caller from the calling thread.
  std::exception_ptr failed;
  auto run = [&] {
    try {
      std::atomic<bool> short_of_memory{false};
      run_items((int)busy.size(), workers, [&](int i, int w) {
        try {
          if (!sinks[w]) sinks[w] = std::make_unique<text_sink>();
          region_text &g = busy[i];
          sinks[w]->to = &g.text;
          format(&sinks[w]->sink, g.value, g.rings);
          sinks[w]->sink.flush();
          class_rings_t().swap(g.rings);
        } catch (const std::bad_alloc &) {
          short_of_memory = true;
        }
      });
      if (short_of_memory) throw std::bad_alloc();
      for (region_text &g : busy) write(g.value, g.text);
    } catch (...) {
      failed = std::current_exception();
    }
    busy.clear();
  };
  struct joined { // the job, waited for on every way out
    std::thread t;
    void wait() {
      if (t.joinable()) t.join();
    }
    ~joined() { wait(); }
  } job;
  auto hand_on = [&] {
    job.wait();
    if (failed) std::rethrow_exception(failed);
    batch.swap(busy);
    vertices = 0;
    if (threads > 1) try {
        job.t = std::thread(run);
        return;
      } catch (const std::system_error &) { // no thread: the batch is written here
      }
    run();
  };
  r.v.visit([&](const auto *v) {
    return classes_trace(v, r.w, r.h, traced, [&](int value, class_rings_t &rings) {
      region_text &g = batch.emplace_back();
      g.value = value;
      g.rings.swap(rings);
      for (const std::vector<class_vertex_t> &ring : g.rings) vertices += ring.size();
      if (vertices >= BATCH_VERTICES || batch.size() >= BATCH_REGIONS) hand_on();
      return true;
    });
  });
  hand_on();
  job.wait();
  if (failed) std::rethrow_exception(failed);
}

// A region as a GeoJSON Feature (without the separator before it).
void geojson_region(sink_t *out, const placement &pl, bool fit, int value,
                    const class_rings_t &rings) {
  out->printf("{ \"type\": \"Feature\",\n  \"properties\": { \"value\": %d },\n"
              "  \"geometry\": {\n    \"type\": \"Polygon\",\n    \"coordinates\": [\n",
              value);
  std::vector<class_point_t> ring;
  for (size_t r = 0; r < rings.size(); r++) {
    class_ring_points(rings[r], fit, ring);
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
               const placement &pl, const georef_t &geo, bool fit, int threads) {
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
  trace_regions(
      r, traced, threads,
      [&](sink_t *s, int value, const class_rings_t &rings) {
        std::vector<class_point_t> ring;
        std::vector<lumaric_dpoint_t> points;
        for (const std::vector<class_vertex_t> &traced_ring : rings) {
          class_ring_points(traced_ring, fit, ring);
          points.clear();
          for (class_point_t p : ring) points.push_back(pl.at(p));
          dxf_ring(s, names[value].c_str(), points);
        }
      },
      [&](int, const std::string &text) { out->put(text); });
  dxf_rings_end(out);
}

// A region as SVG path data in pixels (rows downwards, as SVG's), its
// holes filled by the even-odd rule.
void svg_region(sink_t *out, bool fit, const class_rings_t &rings) {
  out->puts("<path d=\"");
  std::vector<class_point_t> ring;
  for (const std::vector<class_vertex_t> &traced_ring : rings) {
    class_ring_points(traced_ring, fit, ring);
    const char *cmd = "M";
    for (class_point_t p : ring) {
      numtext t;
      t << cmd;
      put_half(t, p.x);
      t << ' ';
      put_half(t, p.y);
      out->put(t.data(), t.size());
      cmd = " L";
    }
    out->puts(" Z");
  }
  out->puts("\"/>\n");
}

// The regions of each value in a group of their own, with a fill of the
// value's own (its bits mixed into a colour); the groups are held until
// the raster is done, in the order of the values.
void write_svg(sink_t *out, const class_raster_t &r, const std::vector<uint8_t> &traced, bool fit,
               int threads) {
  std::map<int, std::string> group;
  trace_regions(
      r, traced, threads,
      [&](sink_t *s, int, const class_rings_t &rings) { svg_region(s, fit, rings); },
      [&](int value, const std::string &text) { group[value] += text; });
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

status_t trace_classes(const info_t &o, const cli_messages_t &m, writer_t *w, FILE *fin,
                       const char *infile, const georef_t &world) {
  class_raster_t r;
  std::string error;
  read_context_t rc = reading_context(o, m, infile);
  if (!class_raster_read(fin, infile, rc, &r, &error))
    return status_fail(STATUS_RUNTIME, "lumaric: %s\n", error.c_str());
  bool more;
  if (r.cut_short) cli_reader_result(m, status_t{READ_SHORT, {}}, 0, infile, &more);
  std::vector<uint8_t> traced(65536, o.class_values.empty() ? 1 : 0);
  for (int v : o.class_values) traced[v] = 1;
  const int nodata = o.nodata >= 0 ? o.nodata : r.nodata;
  if (nodata >= 0) traced[nodata] = 0;

  sink_t *out = w->out;
  const bool fit = !o.pixel_edges;
  const int threads = thread_count(w->set.threads);
  if (std::strcmp(w->backend->name, "svg") == 0) {
    write_svg(out, r, traced, fit, threads);
    out->flush();
    return {};
  }
  georef_t geo = page_georef(o, r.georef, world);
  const placement pl(geo.set ? &geo : nullptr, r.h, w->set.unit, fit);
  if (std::strcmp(w->backend->name, "dxf") == 0) {
    write_dxf(out, r, traced, pl, geo, fit, threads);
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
  trace_regions(
      r, traced, threads,
      [&](sink_t *s, int value, const class_rings_t &rings) {
        geojson_region(s, pl, fit, value, rings);
      },
      [&](int, const std::string &text) {
        if (!first) out->puts(",\n");
        first = false;
        out->put(text);
      });
  out->puts("\n]\n}\n");
  out->flush();
  return {};
}
