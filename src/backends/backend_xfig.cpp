// Purpose: XFig 3.2 output.  The traced paths of one image become closed
// approximated splines inside one compound object, on the smallest XFig
// paper that holds the page.  Holes are placed in front of their shapes and
// islands in front of their holes through the object depths.
#include "backends/backend_xfig.h"
#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/quantize.h"
#include "backends/ranges.h"
#include "backends/strokes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Threads that format paths: one, as short integers cost less to format than
// the copies of a range written on a worker.
constexpr int FORMAT_THREADS = 1;

// XFig units per point: 1200 per inch, 72 points per inch.
constexpr double K = 1200.0 / 72.0;

struct xfig_paper_s {
  const char *name;
  int w, h; // points
};

// Searched in this order; on equal size the earlier entry wins.
constexpr xfig_paper_s xfig_papers[] = {
    {"A9", 105, 149},   {"A8", 149, 211},     {"A7", 211, 298},     {"A6", 298, 421},
    {"A5", 421, 595},   {"A4", 595, 842},     {"A3", 842, 1191},    {"A2", 1191, 1685},
    {"A1", 1685, 2383}, {"A0", 2383, 3370},   {"B10", 91, 129},     {"B9", 129, 182},
    {"B8", 182, 258},   {"B7", 258, 365},     {"B6", 365, 516},     {"B5", 516, 730},
    {"B4", 730, 1032},  {"B3", 1032, 1460},   {"B2", 1460, 2064},   {"B1", 2064, 2920},
    {"B0", 2920, 4127}, {"Letter", 612, 792}, {"Legal", 612, 1008}, {"Tabloid", 792, 1224},
    {"A", 612, 792},    {"B", 792, 1224},     {"C", 1224, 1584},    {"D", 1584, 2448},
    {"E", 2448, 3168},
};

// The smallest paper that holds pw by ph points, with one point of slack.
const char *xfig_paper_name(int pw, int ph) {
  const xfig_paper_s *best = nullptr;
  for (const auto &p : xfig_papers) {
    bool fits = p.w >= (long)pw - 1 && p.h >= (long)ph - 1;
    if (fits && (!best || p.w + p.h < best->w + best->h)) best = &p;
  }
  return best ? best->name : "Letter";
}

} // namespace

void xfig_point(sink_t *fout, lumaric_dpoint_t p, const trans_t *t) {
  lumaric_dpoint_t q = trans(p, t);
  numtext out;
  out << to_long(std::floor(q.x + 0.5)) << ' ' << to_long(std::floor(q.y + 0.5)) << '\n';
  fout->put(out.data(), out.size());
}

namespace {

// One closed spline filled in XFig colour `colour`.
void xfig_spline(sink_t *fout, const lumaric_curve_t *curve, int colour, const trans_t *t,
                 int depth) {
  int n = curve->n;
  if (depth < 0) depth = 0;
  int points = 0;
  for (int i = 0; i < n; i++) {
    if (curve->tag[i] == TAG_CURVE)
      points += 2;
    else if (curve->tag[i] == TAG_CORNER)
      points += 1;
  }
  fout->printf("3 1 0 0 0 %d %d 0 20 0.000 0 0 0 %d\n", colour, depth, points);
  if (n <= 0) return;
  for (int i = 0; i < n; i++) {
    if (curve->tag[i] == TAG_CURVE) {
      xfig_point(fout, curve->c[i][0], t);
      xfig_point(fout, curve->c[i][1], t);
    } else if (curve->tag[i] == TAG_CORNER) {
      xfig_point(fout, curve->c[i][1], t);
    }
  }
  for (int i = 0; i < n; i++) {
    if (curve->tag[i] == TAG_CURVE)
      fout->puts("1 1\n");
    else if (curve->tag[i] == TAG_CORNER)
      fout->puts("0\n");
  }
}

// Colour layers, traced as regions that do not overlap: XFig has no holes,
// so every region is filled whole, the larger ones behind, and what lies in
// a hole (always smaller than the region around it) comes in front.  Depths
// run from 999 down to 0 with the order; equal depths keep the file order.
void xfig_write_layers(sink_t *fout, const lumaric_layers_t *layers, const trans_t *t,
                       int threads) {
  struct region_s {
    const lumaric_path_t *p;
    int layer;
  };
  std::vector<region_s> regions;
  for (int k = 0; k < layers->n; k++)
    for (const lumaric_path_t *p = layers->layer[k].plist; p; p = p->next)
      if (p->sign == '+') regions.push_back({p, k});
  std::stable_sort(regions.begin(), regions.end(),
                   [](const region_s &a, const region_s &b) { return a.p->area > b.p->area; });
  long long n = (long long)regions.size();
  std::vector<long long> order((size_t)n);
  for (long long i = 0; i < n; i++) order[(size_t)i] = i;
  write_items(fout, order, threads, [&](sink_t *f, long long i) {
    xfig_spline(f, &regions[(size_t)i].p->curve, 32 + regions[(size_t)i].layer, t,
                (int)(999 - i * 1000 / n));
  });
}

} // namespace

void xfig_path(sink_t *fout, const lumaric_curve_t *curve, int sign, const trans_t *t, int depth) {
  xfig_spline(fout, curve, sign == '+' ? 32 : 33, t, depth);
}

int xfig_get_depth(const lumaric_path_t *list) {
  int max = 0;
  for (const lumaric_path_t *p = list; p; p = p->sibling) {
    int d = xfig_get_depth(p->childlist);
    if (d > max) max = d;
  }
  return 1 + max;
}

namespace {
// A path at depth, its holes in front, and what lies inside them.
void xfig_write_path(sink_t *fout, const lumaric_path_t *p, const trans_t *t, int depth) {
  xfig_path(fout, &p->curve, p->sign, t, depth);
  for (const lumaric_path_t *q = p->childlist; q; q = q->sibling)
    xfig_path(fout, &q->curve, q->sign, t, depth - 1);
  for (const lumaric_path_t *q = p->childlist; q; q = q->sibling)
    xfig_write_paths(fout, q->childlist, t, depth - 2);
}
} // namespace

void xfig_write_paths(sink_t *fout, const lumaric_path_t *list, const trans_t *t, int depth) {
  for (const lumaric_path_t *p = list; p; p = p->sibling) xfig_write_path(fout, p, t, depth);
}

namespace {
// One stroke of a centreline trace: an open approximated spline (closed
// for a closed stroke) without fill, round capped, in front of the
// outlines, its thickness in XFig's 1/80 inch.  A Bezier segment gives its
// two control points, a straight piece its end; an open spline also passes
// through its two ends.
void xfig_stroke(sink_t *fout, const lumaric_path_t *p, const trans_t *t, double scale) {
  std::vector<std::pair<lumaric_dpoint_t, int>> pts;
  if (p->open) pts.push_back({stroke_start(p), 0});
  lumaric_dpoint_t end = stroke_start(p);
  bool curve_last = false;
  stroke_pieces(
      p,
      [&](lumaric_dpoint_t q) {
        pts.push_back({q, 0});
        curve_last = false;
      },
      [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
        pts.push_back({a, 1});
        pts.push_back({b, 1});
        end = q;
        curve_last = true;
      });
  if (p->open && curve_last) pts.push_back({end, 0});
  long thickness = std::max(1L, to_long(std::floor(p->stroke_width * scale * 80 / 72 + 0.5)));
  fout->printf("3 %d 0 %ld 32 -1 40 0 -1 0.000 1 0 0 %d\n", p->open ? 0 : 1, thickness,
               (int)pts.size());
  for (const auto &q : pts) xfig_point(fout, q.first, t);
  for (const auto &q : pts) fout->puts(q.second ? "1\n" : "0\n");
}
} // namespace

int page_xfig(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  sink_t *fout = w->out;
  const writer_settings_t &set = w->set;
  const trans_t &tr = imginfo->trans;
  double ph = set.paperheight;

  // XFig's y axis points down from the top of the paper.
  trans_t t = tr;
  t.orig[0] = (imginfo->lmar + tr.orig[0]) * K;
  t.orig[1] = (ph - tr.orig[1] - imginfo->bmar) * K;
  t.x[0] = tr.x[0] * K;
  t.x[1] = tr.x[1] * (-K);
  t.y[0] = tr.y[0] * K;
  t.y[1] = tr.y[1] * (-K);

  // XFig's coordinates are 32-bit integers: the box's parts are checked
  // before they are summed, so that the sums cannot be held at to_long's
  // limits, and then the sums.
  double x0d = imginfo->lmar * K, y0d = (ph - imginfo->bmar) * K;
  if (!reals_fit({x0d, y0d, tr.bb[0] * K, tr.bb[1] * K}, INT_LIMIT) ||
      !page_curves_fit(imginfo, plist, &t, 1, INT_LIMIT, w->set.threads))
    return page_refuse(w, "coordinates out of range");
  long x0 = to_long(x0d);
  long y0 = to_long(y0d);
  long x1 = x0 + to_long(tr.bb[0] * K);
  long y1 = y0 - to_long(tr.bb[1] * K);
  if (!reals_fit({(double)(x0 - 75), (double)(y1 - 35), (double)(x1 + 75), (double)(y0 + 35)},
                 INT_LIMIT))
    return page_refuse(w, "coordinates out of range");

  fout->printf("#FIG 3.2\n#created by %s\n", LUMARIC_CREATOR);
  fout->printf("Portrait\nCenter\nInches\n%s\n100.0\nSingle\n-2\n1200 2\n",
               xfig_paper_name(set.paperwidth, set.paperheight));
  if (imginfo->layers) {
    for (int k = 0; k < imginfo->layers->n; k++)
      fout->printf("0 %d #%06x\n", 32 + k, (unsigned)imginfo->layers->layer[k].color);
  } else {
    fout->printf("0 32 #%06x\n", (unsigned)set.color);
    fout->printf("0 33 #%06x\n", (unsigned)set.fillcolor);
  }
  fout->printf("6 %ld %ld %ld %ld\n", x0 - 75, y1 - 35, x1 + 75, y0 + 35);

  // The top level lies at depth 50 unless the nesting needs more room in
  // front of it; d counts the nesting levels plus one.
  if (imginfo->layers) {
    xfig_write_layers(fout, imginfo->layers, &t, FORMAT_THREADS);
  } else {
    int depth = 50;
    if (plist) {
      int d = xfig_get_depth(plist);
      depth = d <= 40 ? 50 : d <= 989 ? d + 10 : 999;
    }
    write_items(fout, siblings_of(plist), FORMAT_THREADS,
                [&](sink_t *f, const lumaric_path_t *p) { xfig_write_path(f, p, &t, depth); });
  }
  for (const lumaric_path_t *p = imginfo->strokes; p; p = p->next)
    if (p->curve.n > 0) xfig_stroke(fout, p, &t, std::fabs(tr.scalex));

  fout->puts("-6\n");
  return 0;
}
