// Purpose: SVG 1.0 output, and the GIMP path file (the same document with one
// transparent path element).  Path data use integer coordinates in units of
// 1/unit pixel, mostly relative commands, in lines of at most 75 columns.
#include "backends/backend_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/quantize.h"
#include "backends/ranges.h"
#include "backends/strokes.h"
#include "engine/path_view.h"

namespace {

// Threads that format paths: one, as short integers cost less to format than
// the copies of a range written on a worker (a 1200 dpi page writes in
// 10 ms on one thread and takes longer on eight).
constexpr int FORMAT_THREADS = 1;

struct ipoint {
  long x, y;
};

// State of the path element being written.
struct svg_state : writer_state {
  ipoint cur{0, 0}; // current point after the last coordinate written
  char lastop = 0;  // last command letter written, 0 at an element's start
  int column = 0;   // characters on the current output line
  int newline = 1;  // 1: the next token follows without a separator
};
// One page's work on one writer; gimppath writes with its own settings.
struct svg_writer {
  writer_t *w;
  svg_state &st;
  const writer_settings_t &set;

  svg_writer(writer_t *writer, const writer_settings_t &settings)
      : w(writer), st(writer->get<svg_state>()), set(settings) {}
  // With a state of its own, for a range of paths written on a worker.
  svg_writer(writer_t *writer, const writer_settings_t &settings, svg_state &state)
      : w(writer), st(state), set(settings) {}

  ipoint unit(lumaric_dpoint_t p) { return {unit_round(p.x, set.unit), unit_round(p.y, set.unit)}; }

  // One token with its separator: a blank, or a line break when the token
  // would not end within 75 columns.
  void shiptoken(sink_t *f, const char *token, int len) {
    if (!st.newline) {
      if (st.column + len > 74) {
        f->putc('\n');
        st.column = 0;
      } else {
        f->putc(' ');
        st.column++;
      }
    }
    f->put(token, (size_t)len);
    st.column += len;
    st.newline = 0;
  }

  // The numbers as blank-separated tokens, the first behind the command
  // letter op (none when op is 0).
  void ship(sink_t *f, char op, std::initializer_list<long> v) {
    bool first = true;
    for (long x : v) {
      numtext t;
      if (first && op) t << op;
      t << x;
      shiptoken(f, t.data(), (int)t.size());
      first = false;
    }
  }

  // Opens a path element whose opening text is written with this format.
  [[gnu::format(printf, 3, 4)]] void open_element(sink_t *f, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buf[200];
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    f->puts(buf);
    st.column = n;
    va_end(args);
    st.newline = 1;
    st.lastop = 0;
  }

  void close_element(sink_t *f) { f->puts("\"/>\n"); }

  void svg_moveto_abs(sink_t *f, ipoint p) {
    st.cur = p;
    ship(f, 'M', {p.x, p.y});
    st.lastop = 'M';
  }

  void svg_rmoveto(sink_t *f, lumaric_dpoint_t dp) {
    ipoint p = unit(dp);
    ship(f, 'm', {p.x - st.cur.x, p.y - st.cur.y});
    st.cur = p;
    st.lastop = 'm';
  }

  void svg_lineto(sink_t *f, lumaric_dpoint_t dp) {
    ipoint p = unit(dp);
    ship(f, st.lastop != 'l' ? 'l' : 0, {p.x - st.cur.x, p.y - st.cur.y});
    st.cur = p;
    st.lastop = 'l';
  }

  void svg_curveto(sink_t *f, lumaric_dpoint_t p1, lumaric_dpoint_t p2, lumaric_dpoint_t p3) {
    ipoint q1 = unit(p1), q2 = unit(p2), q3 = unit(p3);
    ship(f, st.lastop != 'c' ? 'c' : 0,
         {q1.x - st.cur.x, q1.y - st.cur.y, q2.x - st.cur.x, q2.y - st.cur.y, q3.x - st.cur.x,
          q3.y - st.cur.y});
    st.cur = q3;
    st.lastop = 'c';
  }

  void close_path(sink_t *f) {
    st.newline = 1;
    shiptoken(f, "z", 1);
  }

  static lumaric_dpoint_t dpoint(lattice_point_t p) { return {(double)p.x, (double)p.y}; }

  // One pixel outline, corners only: a walked point that leaves both axis
  // lines of the anchor makes the pending candidate a corner.
  void svg_jaggy_path(sink_t *f, const lattice_point_t *pt, int n, int absolute) {
    if (n <= 0) return;
    lattice_point_t start = absolute ? pt[n - 1] : pt[0];
    if (absolute)
      svg_moveto_abs(f, unit(dpoint(start)));
    else
      svg_rmoveto(f, dpoint(start));
    lattice_point_t a = start, k = start;
    for (int j = 0; j < n; j++) {
      lattice_point_t p = absolute ? pt[j] : pt[n - 1 - j];
      if (p.x == a.x) {
        k = {a.x, p.y};
      } else if (p.y == a.y) {
        k = {p.x, a.y};
      } else {
        svg_lineto(f, dpoint(k));
        a = k;
        k = p;
      }
    }
    svg_lineto(f, dpoint(start));
    close_path(f);
  }

  void svg_path(sink_t *f, const lumaric_path_t *p, int absolute) {
    if (set.debug == 1) {
      lattice_view_t lv = path_lattice_view(p);
      svg_jaggy_path(f, lv.pt, lv.len, absolute);
      return;
    }
    const lumaric_curve_t *curve = &p->curve;
    int n = curve->n;
    if (n <= 0) return;
    if (absolute)
      svg_moveto_abs(f, unit(curve->c[n - 1][2]));
    else
      svg_rmoveto(f, curve->c[n - 1][2]);
    for (int i = 0; i < n; i++) {
      if (curve->tag[i] == TAG_CURVE) {
        svg_curveto(f, curve->c[i][0], curve->c[i][1], curve->c[i][2]);
      } else {
        svg_lineto(f, curve->c[i][1]);
        svg_lineto(f, curve->c[i][2]);
      }
    }
    close_path(f);
  }

  // One stroke as a subpath: open ones end where they end, closed ones are
  // closed.
  void svg_stroke(sink_t *f, const lumaric_path_t *p, int absolute) {
    if (p->curve.n <= 0) return;
    if (absolute)
      svg_moveto_abs(f, unit(stroke_start(p)));
    else
      svg_rmoveto(f, stroke_start(p));
    stroke_pieces(
        p, [&](lumaric_dpoint_t q) { svg_lineto(f, q); },
        [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
          svg_curveto(f, a, b, q);
        });
    if (!p->open) close_path(f);
  }

  // The strokes, round capped and joined: one path element for each written
  // width, in the order the widths first come, each with its strokes in
  // their order.
  void write_strokes(sink_t *f, const lumaric_path_t *strokes) {
    if (!strokes) return;
    f->printf("<g fill=\"none\" stroke=\"#%06x\" stroke-linecap=\"round\" "
              "stroke-linejoin=\"round\">\n",
              (unsigned)set.color);
    struct item {
      long width;
      size_t first, k; // the first stroke of its width, its own place
      const lumaric_path_t *p;
    };
    std::vector<item> by;
    std::map<long, size_t> first;
    for (const lumaric_path_t *p = strokes; p; p = p->next) {
      long width = stroke_units(p->stroke_width, set.unit);
      by.push_back({width, first.emplace(width, by.size()).first->second, by.size(), p});
    }
    std::sort(by.begin(), by.end(), [](const item &a, const item &b) {
      return a.first != b.first ? a.first < b.first : a.k < b.k;
    });
    for (size_t i = 0; i < by.size(); i++) {
      bool opens = i == 0 || by[i].width != by[i - 1].width;
      if (opens) open_element(f, "<path stroke-width=\"%ld\" d=\"", by[i].width);
      svg_stroke(f, by[i].p, opens);
      if (i + 1 == by.size() || by[i + 1].width != by[i].width) close_element(f);
    }
    f->puts("</g>\n");
  }

  // fills: region colours of a colour layer, or null.
  void write_paths_transparent_rec(sink_t *f, const lumaric_path_t *plist,
                                   const region_fills *fills) {
    for (const lumaric_path_t *p = plist; p; p = p->sibling) write_transparent(f, p, fills);
  }

  // A path with its holes and, after them, what lies inside the holes.
  void write_transparent(sink_t *f, const lumaric_path_t *p, const region_fills *fills) {
    if (set.grouping == 2) f->puts("<g>\n");
    if (set.grouping != 0 && fills)
      open_element(f, "<path fill=\"#%06x\" d=\"", (unsigned)fills->of(p));
    else if (set.grouping != 0)
      open_element(f, "<path d=\"");
    svg_path(f, p, 1);
    for (const lumaric_path_t *q = p->childlist; q; q = q->sibling) svg_path(f, q, 0);
    if (set.grouping != 0) close_element(f);
    for (const lumaric_path_t *q = p->childlist; q; q = q->sibling)
      write_paths_transparent_rec(f, q->childlist, fills);
    if (set.grouping == 2) f->puts("</g>\n");
  }

  void write_paths_opaque(sink_t *f, const lumaric_path_t *plist) {
    for (const lumaric_path_t *p = plist; p; p = p->sibling) write_opaque(f, p);
  }

  void write_opaque(sink_t *f, const lumaric_path_t *p) {
    if (set.grouping == 2) f->puts("<g>\n<g>\n");
    open_element(f, "<path fill=\"#%06x\" stroke=\"none\" d=\"", (unsigned)set.color);
    svg_path(f, p, 1);
    close_element(f);
    for (const lumaric_path_t *q = p->childlist; q; q = q->sibling) {
      open_element(f, "<path fill=\"#%06x\" stroke=\"none\" d=\"", (unsigned)set.fillcolor);
      svg_path(f, q, 1);
      close_element(f);
    }
    if (set.grouping == 2) f->puts("</g>\n");
    for (const lumaric_path_t *q = p->childlist; q; q = q->sibling)
      write_paths_opaque(f, q->childlist);
    if (set.grouping == 2) f->puts("</g>\n");
  }

  int page(sink_t *fout, const lumaric_path_t *plist, const imginfo_t *imginfo) {
    const trans_t &t = imginfo->trans;
    double width = t.bb[0] + imginfo->lmar + imginfo->rmar;
    double height = t.bb[1] + imginfo->tmar + imginfo->bmar;
    double origx = imginfo->lmar + t.orig[0];
    double origy = height - t.orig[1] - imginfo->bmar;
    double scalex = t.scalex / set.unit;
    double scaley = -t.scaley / set.unit; // SVG's y axis points down
    if (!page_size_fits(width, height)) return page_refuse(w, "page size out of range");
    if (!reals_fit({origx, origy, scalex, scaley}) ||
        !page_curves_fit(imginfo, plist, nullptr, set.unit, INT_LIMIT, set.threads))
      return page_refuse(w, "coordinates out of range");
    if (as_printed(scalex) == 0 || as_printed(scaley) == 0)
      return page_refuse(w, "scale too small to write");

    fout->puts("<?xml version=\"1.0\" standalone=\"no\"?>\n");
    fout->puts("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n");
    fout->puts(" \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n");
    fout->puts("<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n");
    fout->printf(" width=\"%fpt\" height=\"%fpt\" viewBox=\"0 0 %f %f\"\n", width, height, width,
                 height);
    fout->puts(" preserveAspectRatio=\"xMidYMid meet\">\n");
    fout->puts("<metadata>\n");
    fout->puts("Created by " LUMARIC_CREATOR "\n");
    fout->puts("</metadata>\n");

    fout->puts("<g transform=\"");
    if (origx != 0 || origy != 0) fout->printf("translate(%f,%f) ", origx, origy);
    if (set.angle != 0) fout->printf("rotate(%.2f) ", -set.angle);
    fout->printf("scale(%f,%f)", scalex, scaley);
    fout->puts("\"\n");
    fout->printf("fill=\"#%06x\" stroke=\"none\">\n", (unsigned)set.color);

    if (!set.opaque) {
      // Colour layers: one group per layer with its fill.
      for_each_fill(w, imginfo, plist, [&](const lumaric_path_t *list, int k) {
        region_fills fills(imginfo, k, set.color);
        if (k >= 0) fout->printf("<g fill=\"#%06x\">\n", (unsigned)set.color);
        const region_fills *f = fills.any() ? &fills : nullptr;
        if (set.grouping == 0) {
          // one element: each path follows on from the one before
          open_element(fout, "<path d=\"");
          write_paths_transparent_rec(fout, list, f);
          close_element(fout);
        } else {
          // an element per path, which starts from nothing
          write_items(fout, siblings_of(list), FORMAT_THREADS,
                      [&](sink_t *s, const lumaric_path_t *p) {
                        svg_state fresh;
                        svg_writer(w, set, fresh).write_transparent(s, p, f);
                      });
        }
        if (k >= 0) fout->puts("</g>\n");
        return 0;
      });
    } else {
      write_items(fout, siblings_of(plist), FORMAT_THREADS,
                  [&](sink_t *s, const lumaric_path_t *p) {
                    svg_state fresh;
                    svg_writer(w, set, fresh).write_opaque(s, p);
                  });
    }
    write_strokes(fout, imginfo->strokes);
    fout->puts("</g>\n");
    fout->puts("</svg>\n");
    return 0;
  }
};

} // namespace

int page_svg(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return svg_writer(w, w->set).page(w->out, plist, imginfo);
}

// The same document as one transparent path element.
int page_gimp(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  writer_settings_t set = w->set;
  set.opaque = 0;
  set.grouping = 0;
  return svg_writer(w, set).page(w->out, plist, imginfo);
}
