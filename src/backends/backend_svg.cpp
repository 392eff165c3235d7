// Purpose: SVG 1.0 output, and the GIMP path file (the same document with one
// transparent path element).  Path data use integer coordinates in units of
// 1/unit pixel, mostly relative commands, in lines of at most 75 columns.
#include "backend_svg.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "curve.h"
#include "quantize.h"

namespace {

struct ipoint {
  long x, y;
};

// State of the path element being written.
struct svg_state {
  ipoint cur{0, 0}; // current point after the last coordinate written
  char lastop = 0;  // last command letter written, 0 at an element's start
  int column = 0;   // characters on the current output line
  int newline = 1;  // 1: the next token follows without a separator
};
svg_state st;

ipoint unit(lumaric_dpoint_t p) { return {unit_round(p.x, info.unit), unit_round(p.y, info.unit)}; }

// One token with its separator: a blank, or a line break when the token
// would not end within 75 columns.
void shiptoken(FILE *f, const char *token) {
  int len = (int)std::strlen(token);
  if (!st.newline) {
    if (st.column + len > 74) {
      std::fputs("\n", f);
      st.column = 0;
    } else {
      std::fputs(" ", f);
      st.column++;
    }
  }
  std::fputs(token, f);
  st.column += len;
  st.newline = 0;
}

// Formats the text and writes each blank-separated piece as a token.
[[gnu::format(printf, 2, 3)]] void ship(FILE *f, const char *fmt, ...) {
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  char *p = buf;
  while (*p) {
    char *q = std::strchr(p, ' ');
    if (q) *q = 0;
    if (*p) shiptoken(f, p);
    if (!q) break;
    p = q + 1;
  }
}

// Opens a path element whose opening text is written with this format.
[[gnu::format(printf, 2, 3)]] void open_element(FILE *f, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  st.column = std::vfprintf(f, fmt, args);
  va_end(args);
  st.newline = 1;
  st.lastop = 0;
}

void close_element(FILE *f) { std::fputs("\"/>\n", f); }

void svg_moveto_abs(FILE *f, ipoint p) {
  st.cur = p;
  ship(f, "M%ld %ld", p.x, p.y);
  st.lastop = 'M';
}

void svg_rmoveto(FILE *f, lumaric_dpoint_t dp) {
  ipoint p = unit(dp);
  ship(f, "m%ld %ld", p.x - st.cur.x, p.y - st.cur.y);
  st.cur = p;
  st.lastop = 'm';
}

void svg_lineto(FILE *f, lumaric_dpoint_t dp) {
  ipoint p = unit(dp);
  if (st.lastop != 'l')
    ship(f, "l%ld %ld", p.x - st.cur.x, p.y - st.cur.y);
  else
    ship(f, "%ld %ld", p.x - st.cur.x, p.y - st.cur.y);
  st.cur = p;
  st.lastop = 'l';
}

void svg_curveto(FILE *f, lumaric_dpoint_t p1, lumaric_dpoint_t p2, lumaric_dpoint_t p3) {
  ipoint q1 = unit(p1), q2 = unit(p2), q3 = unit(p3);
  if (st.lastop != 'c')
    ship(f, "c%ld %ld %ld %ld %ld %ld", q1.x - st.cur.x, q1.y - st.cur.y, q2.x - st.cur.x,
         q2.y - st.cur.y, q3.x - st.cur.x, q3.y - st.cur.y);
  else
    ship(f, "%ld %ld %ld %ld %ld %ld", q1.x - st.cur.x, q1.y - st.cur.y, q2.x - st.cur.x,
         q2.y - st.cur.y, q3.x - st.cur.x, q3.y - st.cur.y);
  st.cur = q3;
  st.lastop = 'c';
}

void close_path(FILE *f) {
  st.newline = 1;
  shiptoken(f, "z");
}

lumaric_dpoint_t dpoint(point_t p) { return {(double)p.x, (double)p.y}; }

// One pixel outline, corners only: a walked point that leaves both axis
// lines of the anchor makes the pending candidate a corner.
void svg_jaggy_path(FILE *f, const point_t *pt, int n, int absolute) {
  if (n <= 0) return;
  point_t start = absolute ? pt[n - 1] : pt[0];
  if (absolute)
    svg_moveto_abs(f, unit(dpoint(start)));
  else
    svg_rmoveto(f, dpoint(start));
  point_t a = start, k = start;
  for (int j = 0; j < n; j++) {
    point_t p = absolute ? pt[j] : pt[n - 1 - j];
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

void svg_path(FILE *f, lumaric_path_t *p, int absolute) {
  if (info.debug == 1) {
    svg_jaggy_path(f, p->priv->pt, p->priv->len, absolute);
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

void write_paths_transparent_rec(FILE *f, lumaric_path_t *plist) {
  for (lumaric_path_t *p = plist; p; p = p->sibling) {
    if (info.grouping == 2) std::fputs("<g>\n", f);
    if (info.grouping != 0) open_element(f, "<path d=\"");
    svg_path(f, p, 1);
    for (lumaric_path_t *q = p->childlist; q; q = q->sibling) svg_path(f, q, 0);
    if (info.grouping != 0) close_element(f);
    for (lumaric_path_t *q = p->childlist; q; q = q->sibling)
      write_paths_transparent_rec(f, q->childlist);
    if (info.grouping == 2) std::fputs("</g>\n", f);
  }
}

void write_paths_opaque(FILE *f, lumaric_path_t *plist) {
  for (lumaric_path_t *p = plist; p; p = p->sibling) {
    if (info.grouping == 2) std::fputs("<g>\n<g>\n", f);
    open_element(f, "<path fill=\"#%06x\" stroke=\"none\" d=\"", (unsigned)info.color);
    svg_path(f, p, 1);
    close_element(f);
    for (lumaric_path_t *q = p->childlist; q; q = q->sibling) {
      open_element(f, "<path fill=\"#%06x\" stroke=\"none\" d=\"", (unsigned)info.fillcolor);
      svg_path(f, q, 1);
      close_element(f);
    }
    if (info.grouping == 2) std::fputs("</g>\n", f);
    for (lumaric_path_t *q = p->childlist; q; q = q->sibling) write_paths_opaque(f, q->childlist);
    if (info.grouping == 2) std::fputs("</g>\n", f);
  }
}

} // namespace

int page_svg(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo) {
  const trans_t &t = imginfo->trans;
  double width = t.bb[0] + imginfo->lmar + imginfo->rmar;
  double height = t.bb[1] + imginfo->tmar + imginfo->bmar;
  double origx = imginfo->lmar + t.orig[0];
  double origy = height - t.orig[1] - imginfo->bmar;
  double scalex = t.scalex / info.unit;
  double scaley = -t.scaley / info.unit; // SVG's y axis points down

  std::fputs("<?xml version=\"1.0\" standalone=\"no\"?>\n", fout);
  std::fputs("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n", fout);
  std::fputs(" \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n", fout);
  std::fputs("<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n", fout);
  std::fprintf(fout, " width=\"%fpt\" height=\"%fpt\" viewBox=\"0 0 %f %f\"\n", width, height,
               width, height);
  std::fputs(" preserveAspectRatio=\"xMidYMid meet\">\n", fout);
  std::fputs("<metadata>\n", fout);
  std::fputs("Created by " LUMARIC_CREATOR "\n", fout);
  std::fputs("</metadata>\n", fout);

  std::fputs("<g transform=\"", fout);
  if (origx != 0 || origy != 0) std::fprintf(fout, "translate(%f,%f) ", origx, origy);
  if (info.angle != 0) std::fprintf(fout, "rotate(%.2f) ", -info.angle);
  std::fprintf(fout, "scale(%f,%f)", scalex, scaley);
  std::fputs("\"\n", fout);
  std::fprintf(fout, "fill=\"#%06x\" stroke=\"none\">\n", (unsigned)info.color);

  if (!info.opaque) {
    if (info.grouping == 0) open_element(fout, "<path d=\"");
    write_paths_transparent_rec(fout, plist);
    if (info.grouping == 0) close_element(fout);
  } else {
    write_paths_opaque(fout, plist);
  }
  std::fputs("</g>\n", fout);
  std::fputs("</svg>\n", fout);
  std::fflush(fout);
  return 0;
}

int page_gimp(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo) {
  info.opaque = 0;
  info.grouping = 0;
  return page_svg(fout, plist, imginfo);
}
