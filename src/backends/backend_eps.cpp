// Purpose: the PostScript family of writers: one image as encapsulated
// PostScript ("eps") and all images of a run as multi-page PostScript
// ("postscript", "ps").
//
// Both share one page body: a prolog of short procedures, the placement
// transform and the paths.  The compact coding writes each path as integer
// polygon vertices in 1/unit pixel plus small numerators that the prolog
// turns back into edge points and Bezier control points; the long coding
// writes plain moveto/rcurveto/rlineto.  Debug levels replace the body by
// drawings of the engine's intermediate data.  Every piece of text goes
// through a stream encoder: filtered pieces (the body) may be compressed,
// clear pieces (DSC comments) never are.
#include "backends/backend_eps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backends/flate.h"
#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/quantize.h"
#include "backends/strokes.h"
#include "engine/path_view.h"

namespace {

// A point in output units (1/unit pixel).
struct lpoint_s {
  long x, y;
};

// The writer's state for the file being written.
struct eps_state_s : writer_state {
  std::unique_ptr<stream_encoder> enc; // encoder of the file
  lpoint_s cur = {0, 0};               // current point after the last coordinate
  int eps_color = -1;                  // colour last selected; -1: none
  double eps_width = -1.0;             // line width (pixels) last selected; -1: none
  int eps_pagenumber = 0;              // pages written to the multi-page file
  char shipbuf[4096];                  // formatting buffer of ship and shipcom
  char colorbuf[100];                  // the command built by eps_colorstring
};

// One entry point's work on one writer.
struct eps_writer {
  writer_t *w;
  eps_state_s &st;
  const writer_settings_t &set;

  explicit eps_writer(writer_t *writer)
      : w(writer), st(writer->get<eps_state_s>()), set(writer->set) {
    if (!st.enc) st.enc = encoder_new(encoder_for(set), set.fast_compress);
  }

  static encoder_kind encoder_for(const writer_settings_t &s) {
    if (s.clear_stretch) return ENCODER_NONE;
    if (s.compress && s.pslevel == 2) return ENCODER_LZW_A85;
    if (s.compress && s.pslevel == 3) return ENCODER_FLATE_A85;
    return ENCODER_NONE;
  }

  int result() { return encoder_result(w, *st.enc); }

  // ---------------------------------------------------------------------------
  // Output through the encoder.

  void vship(int filter, const char *fmt, va_list args) {
    int n = std::vsnprintf(st.shipbuf, sizeof st.shipbuf, fmt, args);
    if (n < 0) n = 0;
    if (n > (int)sizeof st.shipbuf - 1) n = (int)sizeof st.shipbuf - 1;
    st.enc->ship(w->out, filter, st.shipbuf, n);
  }

  // Text of the filtered page body.
  [[gnu::format(printf, 2, 3)]] void ship(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vship(1, fmt, args);
    va_end(args);
  }

  // Text written in clear; finishes an open filtered stretch first.
  [[gnu::format(printf, 2, 3)]] void shipcom(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vship(0, fmt, args);
    va_end(args);
  }

  // Finish the open filtered stretch without writing anything.
  void ship_endstretch() { st.enc->ship(w->out, 0, "", 0); }

  // Filtered text without formatting: numbers and literal pieces.
  void ship(const numtext &t) { st.enc->ship(w->out, 1, t.data(), (int)t.size()); }
  void put(const char *s) { st.enc->ship(w->out, 1, s, (int)std::strlen(s)); }

  // ---------------------------------------------------------------------------
  // Numbers, colours, widths and coordinates.

  // A coordinate in output units, rounded half up.
  long unit_round(double v) { return ::unit_round(v, set.unit); }

  lpoint_s unit_round(dpoint_t p) { return {unit_round(p.x), unit_round(p.y)}; }

  const char *eps_colorstring(int col) {
    int r = (col >> 16) & 0xff, g = (col >> 8) & 0xff, b = col & 0xff;
    if (r == 0 && g == 0 && b == 0)
      std::snprintf(st.colorbuf, sizeof st.colorbuf, "0 setgray");
    else if (r == 255 && g == 255 && b == 255)
      std::snprintf(st.colorbuf, sizeof st.colorbuf, "1 setgray");
    else if (r == g && g == b)
      std::snprintf(st.colorbuf, sizeof st.colorbuf, "%.3f setgray", r / 255.0);
    else
      std::snprintf(st.colorbuf, sizeof st.colorbuf, "%.3f %.3f %.3f setrgbcolor", r / 255.0,
                    g / 255.0, b / 255.0);
    return st.colorbuf;
  }

  void eps_setcolor(int col) {
    st.eps_color = col;
    ship("%s\n", eps_colorstring(col));
  }

  void eps_linewidth(double width) {
    st.eps_width = width;
    ship("%f setlinewidth\n", width * set.unit);
  }

  // Select a colour or width only when it differs from the one in force, so
  // that no such command is written twice in a row.
  void use_color(int col) {
    if (col != st.eps_color) eps_setcolor(col);
  }

  void use_width(double width) {
    if (width != st.eps_width) eps_linewidth(width);
  }

  void eps_coords(dpoint_t p) {
    st.cur = unit_round(p);
    ship(numtext() << st.cur.x << ' ' << st.cur.y << ' ');
  }

  void eps_rcoords(dpoint_t p) {
    lpoint_s q = unit_round(p);
    ship(numtext() << q.x - st.cur.x << ' ' << q.y - st.cur.y << ' ');
    st.cur = q;
  }

  static dpoint_t dp(double x, double y) { return {x, y}; }
  static dpoint_t dp(lattice_point_t p) { return {(double)p.x, (double)p.y}; }

  // ---------------------------------------------------------------------------
  // Paths.

  static long maxnorm(long x, long y) { return std::max(std::labs(x), std::labs(y)); }

  // Compact coding: vertices, edge numerators and curve numerators that the
  // prolog's j/i/I, f, g, C/c, V/v decode into the same edge points and
  // control points.  Edge point B[k] lies on the edge ending at vertex k.
  void eps_path_compact(const curve_view_t *curve) {
    int n = curve->n;
    std::vector<lpoint_s> V(n);
    std::vector<long> q(n), r(n);
    std::vector<dpoint_t> B(n);

    for (int i = 0; i < n; i++) V[i] = unit_round(curve->vertex[i]);

    for (int k = 1; k <= n; k++) {
      int k1 = k % n;
      long ex = V[k1].x - V[k - 1].x, ey = V[k1].y - V[k - 1].y;
      long L = std::max(maxnorm(ex, ey), 10L);
      q[k - 1] = to_long((double)L * curve->beta[k - 1] + 0.5);
      if (curve->beta[k - 1] == 0.5) {
        B[k1].x = (double)V[k - 1].x + 0.5 * (double)ex;
        B[k1].y = (double)V[k - 1].y + 0.5 * (double)ey;
      } else {
        double s = (double)q[k - 1] / (double)L;
        B[k1].x = (double)V[k - 1].x + s * (double)ex;
        B[k1].y = (double)V[k - 1].y + s * (double)ey;
      }
    }

    for (int i = 0; i < n; i++) {
      int i1 = (i + 1) % n;
      double d1 = std::max(std::fabs(B[i].x - (double)V[i].x), std::fabs(B[i].y - (double)V[i].y));
      double d2 =
          std::max(std::fabs((double)V[i].x - B[i1].x), std::fabs((double)V[i].y - B[i1].y));
      double D = std::max(std::max(d1, d2), 10.0);
      if (curve->tag[i] == TAG_CURVE) {
        long t = to_long(curve->alpha[i] * D + 0.5);
        r[i] = (double)t > D ? t - 1 : t;
      }
    }

    ship(numtext() << V[n - 1].x << ' ' << V[n - 1].y << ' ');
    ship(numtext() << V[0].x - V[n - 1].x << ' ' << V[0].y - V[n - 1].y << ' ');
    if (curve->beta[n - 1] == 0.5)
      put("i\n");
    else
      ship(numtext() << q[n - 1] << " I\n");

    for (int i = 0; i < n; i++) {
      // The last segment's vector and numerator are still on the stack.
      if (i < n - 1) {
        ship(numtext() << V[i + 1].x - V[i].x << ' ' << V[i + 1].y - V[i].y << ' ');
        if (curve->beta[i] != 0.5) ship(numtext() << q[i] << ' ');
      }
      bool half = curve->beta[i] == 0.5;
      if (curve->tag[i] == TAG_CURVE)
        ship(numtext() << r[i] << (half ? " c\n" : " C\n"));
      else if (curve->tag[i] == TAG_CORNER)
        put(half ? "v\n" : "V\n");
    }
  }

  // Long coding: plain relative operators from rounded absolute points, so
  // rounding never accumulates.
  void eps_path_long(const curve_view_t *curve) {
    int n = curve->n;
    eps_coords(curve->c[n - 1][2]);
    put("moveto\n");
    for (int i = 0; i < n; i++) {
      if (curve->tag[i] == TAG_CURVE) {
        eps_rcurveto(curve->c[i][0], curve->c[i][1], curve->c[i][2]);
      } else if (curve->tag[i] == TAG_CORNER) {
        eps_rlineto(curve->c[i][1]);
        eps_rlineto(curve->c[i][2]);
      }
    }
  }

  void eps_rlineto(dpoint_t p) {
    eps_rcoords(p);
    put("rlineto\n");
  }

  void eps_rcurveto(dpoint_t c0, dpoint_t c1, dpoint_t c2) {
    lpoint_s p0 = unit_round(c0), p1 = unit_round(c1), p2 = unit_round(c2);
    ship(numtext() << p0.x - st.cur.x << ' ' << p0.y - st.cur.y << ' ' << p1.x - st.cur.x << ' '
                   << p1.y - st.cur.y << ' ' << p2.x - st.cur.x << ' ' << p2.y - st.cur.y
                   << " rcurveto\n");
    st.cur = p2;
  }

  // The strokes of a centreline trace in the foreground colour, each with
  // its width, round capped and joined.
  void eps_strokes(const path_t *strokes) {
    if (!strokes) return;
    put("1 setlinecap 1 setlinejoin\n");
    use_color(set.color);
    for (const path_t *p = strokes; p; p = p->next) {
      if (p->curve.n <= 0) continue;
      use_width(p->stroke_width);
      eps_coords(stroke_start(p));
      put("moveto\n");
      stroke_pieces(
          p, [&](dpoint_t q) { eps_rlineto(q); },
          [&](dpoint_t a, dpoint_t b, dpoint_t q) { eps_rcurveto(a, b, q); });
      if (!p->open) put("closepath\n");
      put("stroke\n");
    }
  }

  // One closed path, ending where it started; the caller closes it.  The
  // compact coding's arrays may throw std::bad_alloc, which the entry points
  // turn into a failure.
  void eps_path(const curve_view_t *curve) {
    if (curve->n <= 0) return;
    if (!set.longcoding && curve->alphacurve)
      eps_path_compact(curve);
    else
      eps_path_long(curve);
  }

  static bool is_positive(const path_t *p) { return p->sign == '+'; }

  // A group is a positive path with the paths after it up to the next
  // positive one; p is the last of its group when the next path starts one.
  static bool ends_group(const path_t *p) { return !p->next || is_positive(p->next); }

  // ---------------------------------------------------------------------------
  // Debug drawings.

  // Pixel outlines in light grey, one fill per group; only the corners of the
  // lattice path are written.
  void eps_jaggy(const path_t *plist) {
    ship(".9 setgray\n");
    for (const path_t *p = plist; p; p = p->next) {
      lattice_view_t lv = path_lattice_view(p);
      const lattice_view_t *pp = &lv;
      int len = pp->len;
      if (len > 0) {
        bool pos = is_positive(p);
        lattice_point_t start = pos ? pp->pt[len - 1] : pp->pt[0];
        eps_coords(dp(start));
        put("moveto\n");
        lattice_point_t A = start, K = start;
        for (int j = 0; j < len; j++) {
          lattice_point_t P = pos ? pp->pt[j] : pp->pt[len - 1 - j];
          if (P.x == A.x) {
            K = {A.x, P.y};
          } else if (P.y == A.y) {
            K = {P.x, A.y};
          } else {
            eps_rcoords(dp(K));
            put("rlineto\n");
            A = K;
            K = P;
          }
        }
        eps_rcoords(dp(start));
        put("rlineto\n");
      }
      if (ends_group(p)) put("fill\n");
    }
  }

  void eps_polygon(int n, const dpoint_t *v, int col) {
    use_width(0.02);
    use_color(col);
    if (n > 0) {
      eps_coords(v[n - 1]);
      put("moveto\n");
      for (int i = 0; i < n; i++) {
        eps_rcoords(v[i]);
        put("rlineto\n");
      }
    }
    ship("stroke\n");
  }

  // The smoothness of every vertex: a line across the corner at 0.75 alpha0
  // and its value as a label.
  void eps_L(const curve_view_t *curve) {
    int n = curve->n;
    for (int i = 0; i < n; i++) {
      int i1 = (i + 1) % n;
      double g = 0.75 * curve->alpha0[i1];
      dpoint_t P0 = curve->c[i][2], P1 = curve->c[i1][2], W = curve->vertex[i1];
      use_width(0.02);
      use_color(0x000000);
      eps_coords(dp(P0.x + g * (W.x - P0.x), P0.y + g * (W.y - P0.y)));
      put("moveto\n");
      eps_rcoords(dp(P1.x + g * (W.x - P1.x), P1.y + g * (W.y - P1.y)));
      put("rlineto\n");
      ship("stroke\n");
      eps_coords(dp(W.x - 0.4, W.y - 0.4));
      put("moveto\n");
      ship("times (%.2f) show\n", curve->alpha0[i1]);
    }
  }

  void usq_markers(const curve_view_t *curve) {
    for (int i = 0; i < curve->n; i++) {
      eps_coords(curve->vertex[i]);
      put("moveto\n");
      ship("usq\n");
    }
  }

  void dot1_markers(const curve_view_t *curve) {
    for (int i = 0; i < curve->n; i++) {
      eps_coords(curve->c[i][2]);
      ship("dot1\n");
    }
  }

  void stroke_path(const curve_view_t *curve, double width, int col) {
    use_width(width);
    use_color(col);
    eps_path(curve);
    put("closepath\n");
    ship("stroke\n");
  }

  // Level 1: boundary lattice points and the optimal polygon.
  void debug_lattice(const path_t *plist) {
    for (const path_t *p = plist; p; p = p->next) {
      lattice_view_t lv = path_lattice_view(p);
      const lattice_view_t *pp = &lv;
      int len = pp->len;
      use_width(0.02);
      use_color(0x000000);
      for (int i = 1; i <= len && len > 0; i++) {
        lattice_point_t a = pp->pt[i - 1], b = pp->pt[i % len];
        eps_coords(dp(a));
        put("moveto\n");
        eps_rcoords(dp(b));
        put("rlineto\n");
        ship("stroke\n");
        eps_coords(dp(b));
        ship("sq1\n");
      }
      use_width(0.1);
      use_color(0x0000ff);
      if (pp->m >= 1) {
        eps_coords(dp(pp->pt[pp->po[0]]));
        put("moveto\n");
        for (int i = 1; i <= pp->m; i++) {
          eps_rcoords(dp(pp->pt[pp->po[i % pp->m]]));
          put("rlineto\n");
        }
        ship("stroke\n");
        for (int i = 0; i < pp->m; i++) {
          eps_coords(dp(pp->pt[pp->po[i]]));
          ship("dot2\n");
        }
      }
    }
  }

  // Levels 2 and 3: the smoothed curve over its polygon, and at level 3 the
  // joined curve.
  void debug_curves(const path_t *plist) {
    for (const path_t *p = plist; p; p = p->next) {
      curve_view_t cv = path_curve_view(p, CURVE_SMOOTHED);
      const curve_view_t *curve = &cv;
      eps_polygon(curve->n, curve->vertex, 0x000000);
      eps_L(curve);
      usq_markers(curve);
      stroke_path(curve, 0.1, 0x0000ff);
      if (set.opticurve && set.debug == 3) {
        curve_view_t oc = path_curve_view(p, CURVE_JOINED);
        stroke_path(&oc, 0.05, 0xff0000);
        dot1_markers(&oc);
      }
    }
  }

  // Any other level: the curves of levels 2 and 3 with path, vertex and beta
  // labels.
  void debug_labelled(const path_t *plist) {
    int k = 0;
    for (const path_t *p = plist; p; p = p->next, k++) {
      curve_view_t cv = path_curve_view(p, CURVE_SMOOTHED);
      const curve_view_t *curve = &cv;
      if (curve->n > 0) {
        eps_coords(dp(curve->vertex[0].x, curve->vertex[0].y + 5));
        put("moveto\n");
        ship("times1 (%d) show\n", k);
      }
      eps_polygon(curve->n, curve->vertex, 0x000000);
      eps_L(curve);
      usq_markers(curve);
      for (int i = 0; i < curve->n; i++) {
        eps_coords(dp(curve->vertex[i].x + 1, curve->vertex[i].y + 1));
        put("moveto\n");
        ship("times2 (%d) show\n", i);
      }
      stroke_path(curve, 0.1, 0x0000ff);
      if (set.opticurve) {
        curve_view_t ocv = path_curve_view(p, CURVE_JOINED);
        const curve_view_t *oc = &ocv;
        eps_polygon(oc->n, oc->vertex, 0x008000);
        stroke_path(oc, 0.05, 0xff0000);
        dot1_markers(oc);
        for (int i = 0; i < oc->n; i++) {
          eps_coords(dp(oc->c[i][2].x + 0.4, oc->c[i][2].y - 0.4));
          put("moveto\n");
          ship("times (%.2f) show\n", oc->beta[i]);
        }
      }
    }
  }

  // The page body's paths: filled outlines at level 0, drawings otherwise.
  // fills: region colours of a colour layer, or null.
  void eps_render(const path_t *plist, const region_fills *fills = nullptr) {
    if (set.debug != 0) {
      eps_jaggy(plist);
      if (set.debug == 1)
        debug_lattice(plist);
      else if (set.debug == 2 || set.debug == 3)
        debug_curves(plist);
      else
        debug_labelled(plist);
      return;
    }

    if (!set.opaque && set.longcoding) use_color(set.color);
    for (const path_t *p = plist; p; p = p->next) {
      if (fills && is_positive(p)) use_color(fills->of(p));
      curve_view_t fc = path_curve_view(p, CURVE_FINAL);
      eps_path(&fc);
      if (!set.longcoding) {
        // The prolog's b and w close and fill in the foreground and fill
        // colours; z only closes (a hole joins its outer path's fill).
        if (set.opaque)
          put(is_positive(p) ? "b\n" : "w\n");
        else
          put(ends_group(p) ? "b\n" : "z\n");
      } else {
        put("closepath\n");
        if (set.opaque) {
          use_color(is_positive(p) ? set.color : set.fillcolor);
          put("fill\n");
        } else if (ends_group(p)) {
          put("fill\n");
        }
      }
    }
  }

  // Every fill of the page, each colour layer in its colour.
  void eps_render_fills(const path_t *plist, const imginfo_t *imginfo) {
    for_each_fill(w, imginfo, plist, [&](const path_t *list, int k) {
      if (k >= 0 && set.debug == 0) use_color(set.color);
      region_fills fills(imginfo, k, set.color);
      eps_render(list, fills.any() ? &fills : nullptr);
      return 0;
    });
  }

  // ---------------------------------------------------------------------------
  // Prologs and page frame.

  void eps_prolog() {
    // eps_colorstring reuses one buffer: copy both commands first.  Colour
    // layers select their colours themselves, so b only fills.
    std::string fg = set.colour_layers ? "" : eps_colorstring(set.color);
    std::string bg = eps_colorstring(set.fillcolor);
    ship("/D{bind def}def\n"
         "/R{roll}D\n"
         "/K{copy}D\n"
         "/P{pop}D\n"
         "/p{3 2 R add 3 1 R add exch}D\n"
         "/t{dup 4 3 R mul 3 1 R mul}D\n"
         "/a{dup 1 sub neg 4 1 R t 5 2 R t p}D\n"
         "/m{2 K le{exch}if P}D\n"
         "/n{abs exch abs m}D\n"
         "/d{-1 t p n}D\n"
         "/s{[4 2 R] cvx def}D\n"
         "/g{7 K P 4 K P P d 5 1 R d 10 m m div 5 K 12 8 R 5 4 R a 9 4 R 3 2 R a 6 4 R curveto}D\n"
         "/e{4 2 R lineto lineto P P}D\n"
         "/q{3 K P n 10 m div}D\n"
         "/f{x y 7 4 R 5 1 R 4 K p /y s 7 2 R 2 K 9 7 R 7 6 R t p 2 K /x s}D\n"
         "/C{4 1 R q f 7 6 R g}D\n"
         "/V{q f e}D\n"
         "/c{3 1 R .5 f 7 6 R g}D\n"
         "/v{.5 f e}D\n"
         "/j{5 K P p /y s 3 K t 7 5 R p /x s x moveto P}D\n"
         "/i{.5 j}D\n"
         "/I{dup 6 1 R q j 3 2 R}D\n"
         "/z{closepath}D\n"
         "/b{%s z fill}D\n"
         "/w{%s z fill}D\n",
         fg.c_str(), bg.c_str());
  }

  void eps_debug_prolog() {
    ship("/unit { %f } def\n"
         "/box { newpath 0 0 moveto 0 1 lineto 1 1 lineto 1 0 lineto closepath } def\n"
         "/circ { newpath 0 0 1 0 360 arc closepath } def\n"
         "/dot { gsave .15 mul dup scale circ fill grestore } def\n"
         "/sq { gsave unit unit scale -.5 -.5 translate box .02 setlinewidth stroke grestore } "
         "def\n"
         "/sq1 { gsave translate sq unit .6 mul dot grestore } def\n"
         "/dot2 { gsave translate unit dot grestore } def\n"
         "/usq { gsave unit unit scale -.5 -.5 rmoveto 0 1 rlineto 1 0 rlineto 0 -1 rlineto "
         "closepath .02 setlinewidth stroke grestore } def\n"
         "/dot1 { gsave translate unit .3 mul dup scale circ fill grestore } def\n"
         "/times { /Times-Roman findfont unit .3 mul scalefont setfont } def\n"
         "/times1 { /Times-Roman findfont unit 10 mul scalefont setfont 0 0 0 setrgbcolor } def\n"
         "/times2 { /Times-Roman findfont unit 2 mul scalefont setfont 0 0 0 setrgbcolor } def\n",
         set.unit);
  }

  void ship_creator() { shipcom("%%%%Creator: %s\n", LUMARIC_CREATOR); }

  // Placement of the image: traced coordinates arrive in 1/unit pixel.
  struct placement_s {
    double origx, origy, scalex, scaley;
  };

  placement_s eps_placement(const imginfo_t *imginfo) const {
    const trans_t &t = imginfo->trans;
    return {t.orig[0] + imginfo->lmar, t.orig[1] + imginfo->bmar, t.scalex / set.unit,
            t.scaley / set.unit};
  }

  void eps_transform(const imginfo_t *imginfo) {
    placement_s p = eps_placement(imginfo);
    if (p.origx != 0 || p.origy != 0) ship("%f %f translate\n", p.origx, p.origy);
    if (set.angle != 0) ship("%.2f rotate\n", set.angle);
    ship("%f %f scale\n", p.scalex, p.scaley);
  }

  // Why PostScript cannot hold the placement or the integer coordinates,
  // or null when it can.
  const char *eps_placement_unfit(const path_t *plist, const imginfo_t *imginfo) const {
    placement_s p = eps_placement(imginfo);
    if (!reals_fit({p.origx, p.origy, p.scalex, p.scaley}) ||
        !page_curves_fit(imginfo, plist, nullptr, set.unit, INT_LIMIT, set.threads))
      return "coordinates out of range";
    if (as_printed(p.scalex) == 0 || as_printed(p.scaley) == 0) return "scale too small to write";
    return nullptr;
  }

  int page_eps(const path_t *plist, const imginfo_t *imginfo) {
    double width = imginfo->trans.bb[0] + imginfo->lmar + imginfo->rmar;
    double height = imginfo->trans.bb[1] + imginfo->tmar + imginfo->bmar;
    if (!page_size_fits(width, height)) return page_refuse(w, "page size out of range");
    if (const char *why = eps_placement_unfit(plist, imginfo)) return page_refuse(w, why);

    st.eps_color = -1;
    st.eps_width = -1.0;

    shipcom("%%!PS-Adobe-3.0 EPSF-3.0\n");
    ship_creator();
    shipcom("%%%%LanguageLevel: %d\n", set.pslevel);
    shipcom("%%%%BoundingBox: 0 0 %.0f %.0f\n", std::ceil(width), std::ceil(height));
    shipcom("%%%%HiResBoundingBox: 0 0 %f %f\n", width, height);
    shipcom("%%%%Pages: 1\n");
    shipcom("%%%%EndComments\n");
    shipcom("%%%%Page: 1 1\n");

    ship("save\n");
    if (!set.longcoding) eps_prolog();
    if (set.debug != 0) eps_debug_prolog();
    eps_transform(imginfo);
    eps_render_fills(plist, imginfo);
    eps_strokes(imginfo->strokes);
    ship("restore\n");
    shipcom("%%%%EOF\n");
    return result();
  }

  int init_ps() {
    shipcom("%%!PS-Adobe-3.0\n");
    ship_creator();
    shipcom("%%%%LanguageLevel: %d\n", set.pslevel);
    shipcom("%%%%BoundingBox: 0 0 %d %d\n", set.paperwidth, set.paperheight);
    shipcom("%%%%Pages: (atend)\n");
    shipcom("%%%%EndComments\n");
    if (!set.longcoding || set.debug) {
      shipcom("%%%%BeginSetup\n");
      if (!set.longcoding) eps_prolog();
      if (set.debug) eps_debug_prolog();
      shipcom("%%%%EndSetup\n");
    }
    st.eps_pagenumber = 0;
    return result();
  }

  // Why PostScript cannot hold the page, or null when it can.
  const char *ps_page_unfit(const path_t *plist, const imginfo_t *imginfo) const {
    if (!paper_fits(set)) return "paper size out of range";
    return eps_placement_unfit(plist, imginfo);
  }

  // A page's body: everything after its %%Page line, one filtered stretch
  // that starts afresh.
  void ps_body(const path_t *plist, const imginfo_t *imginfo) {
    st.eps_color = -1;
    st.eps_width = -1.0;
    ship("save\n");
    eps_transform(imginfo);
    eps_render_fills(plist, imginfo);
    eps_strokes(imginfo->strokes);
    ship("restore\n");
    ship("showpage\n");
    ship_endstretch();
  }

  // The page, its body made now or given as imginfo->body (already checked
  // against what PostScript holds).
  int page_ps(const path_t *plist, const imginfo_t *imginfo) {
    const page_body_t *body = imginfo->body;
    if (!body)
      if (const char *why = ps_page_unfit(plist, imginfo)) return page_refuse(w, why);
    st.eps_pagenumber++;
    shipcom("%%%%Page: %d %d\n", st.eps_pagenumber, st.eps_pagenumber);
    if (body) {
      w->out->put(body->bytes);
      st.enc->total += body->bytes.size();
    } else {
      ps_body(plist, imginfo);
    }
    return result();
  }

  int ps_page_body(const path_t *plist, const imginfo_t *imginfo) {
    if (const char *why = ps_page_unfit(plist, imginfo)) return page_refuse(w, why);
    ps_body(plist, imginfo);
    return result();
  }

  int term_ps() {
    shipcom("%%%%Trailer\n");
    shipcom("%%%%Pages: %d\n", st.eps_pagenumber);
    shipcom("%%%%EOF\n");
    return result();
  }
};

} // namespace

int page_eps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return eps_writer(w).page_eps(plist, imginfo);
}

int init_ps(writer_t *w) { return eps_writer(w).init_ps(); }

int page_ps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return eps_writer(w).page_ps(plist, imginfo);
}

int body_ps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return eps_writer(w).ps_page_body(plist, imginfo);
}

int ps_stretch(const writer_settings_t &set) { return eps_writer::encoder_for(set); }

int term_ps(writer_t *w) { return eps_writer(w).term_ps(); }
