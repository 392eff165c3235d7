// Purpose: the PDF writer: one PDF 1.3 document per output file, one page
// per image ("pdf": the page is the placed image plus margins; "pdfpage":
// the page has the paper size).
//
// The file is written in one pass. Every byte goes through the stream
// encoder, whose returned counts are summed in outcount; an object's offset
// is noted before its first byte is written, and the cross-reference table
// is built from these offsets at the end. A content stream's length is only
// known after the stream, so it is written as an object of its own.  Offsets
// and lengths are 64-bit; the table's ten digits hold offsets up to
// 9,999,999,999, and a larger file is refused.
//
// Object numbers: 1 catalog, 2 document information, 3 page tree (written
// last); then each page's page object, its content stream and that
// stream's length, one after another.  A page whose body comes as several
// compressed streams (under fast compression) has its page object followed
// by those streams, their lengths written in them.
#include "backends/backend_pdf.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backends/flate.h"
#include "backends/layers.h"
#include "backends/numtext.h"
#include "backends/page_limits.h"
#include "backends/quantize.h"
#include "backends/ranges.h"
#include "backends/strokes.h"

namespace {

// Sets entry n of a table, enlarging it first by n + 1024 entries when
// needed (std::bad_alloc when memory runs out, the table unchanged).
template <class T> void intarray_set(std::vector<T> &ar, int32_t n, T val) {
  if ((size_t)n >= ar.size()) ar.resize((size_t)n + 1024, 0);
  ar[(size_t)n] = val;
}

} // namespace

int pdf_stretch(const writer_settings_t &set) {
  return set.compress && !set.clear_stretch ? ENCODER_ZLIB : ENCODER_NONE;
}

size_t pdf_cut(const std::string &text, size_t from) {
  // a line "f", "S" or one that ends in " S": a fill or a stroke
  for (size_t k = from; k < text.size(); k++) {
    const void *nl = std::memchr(text.data() + k, '\n', text.size() - k);
    if (!nl) break;
    k = (size_t)(static_cast<const char *>(nl) - text.data());
    if (k >= 2 && (text[k - 1] == 'f' || text[k - 1] == 'S') &&
        (text[k - 2] == '\n' || text[k - 2] == ' '))
      return k + 1;
  }
  return text.size();
}

namespace {

// The writer's state for one PDF file.
struct pdf_state : writer_state {
  std::unique_ptr<stream_encoder> enc;
  std::vector<int64_t> xref;  // xref[i]: byte offset of object i + 1
  int32_t nxref = 0;          // highest object number used
  std::vector<int32_t> pages; // object numbers of the page objects, in page order
  int32_t npages = 0;         // pages so far
  int64_t streamofs = 0;      // offset where the current page's stream data begins
  int64_t start_offset = 0;   // byte count a file starts at
};

// A path of a layer's list and the fill colour selected before its text.
struct fill_item {
  const lumaric_path_t *p;
  int colour;
};

// One entry point's work on one writer.
struct pdf_writer {
  writer_t *w;
  pdf_state &st;
  const writer_settings_t &set;
  sink_t *out; // where the encoder writes: the file, or a page's content in memory
  // Where the filtered text goes instead of the encoder: a range of paths
  // formatted apart; null: the encoder.
  sink_t *direct = nullptr;
  int pdf_color = -1; // fill colour last selected on this page; -1: none

  explicit pdf_writer(writer_t *writer)
      : w(writer), st(writer->get<pdf_state>()), set(writer->set), out(writer->out) {
    if (!st.enc) st.enc = encoder_new((encoder_kind)pdf_stretch(set), set.fast_compress);
  }

  // Bytes written to the file so far.
  int64_t outcount() const { return (int64_t)st.enc->total; }

  int result() { return encoder_result(w, *st.enc); }

  // Formats into a 4096-byte buffer (at most 4095 characters are kept) and
  // passes the text to the encoder, clear (filter 0) or filtered (filter 1).
  void pdf_vship(int filter, const char *fmt, va_list args) {
    char buf[4096];
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    if (n < 0) n = 0;
    if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
    if (filter)
      filtered(buf, (size_t)n);
    else
      st.enc->ship(out, 0, buf, n);
  }

  void filtered(const char *s, size_t len) {
    if (direct)
      direct->put(s, len);
    else
      ship_bytes(1, s, len);
  }

  // Bytes of any length to the encoder, clear or filtered.
  void ship_bytes(int filter, const char *s, size_t len) {
    constexpr size_t PIECE = 1 << 20;
    for (size_t k = 0; k < len; k += PIECE)
      st.enc->ship(out, filter, s + k, (int)(len - k < PIECE ? len - k : PIECE));
  }

  // A sink's receiver that passes the text to the encoder, filtered.
  static int ship_filtered(void *ctx, const char *data, size_t len) {
    static_cast<pdf_writer *>(ctx)->ship_bytes(1, data, len);
    return 0;
  }

  // Object syntax: written in clear.
  [[gnu::format(printf, 2, 3)]] void shipclear(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    pdf_vship(0, fmt, args);
    va_end(args);
  }

  // Filtered text without formatting: numbers and literal pieces.
  void ship(const numtext &t) { filtered(t.data(), t.size()); }
  void put(const char *s) { filtered(s, std::strlen(s)); }

  // Drawing commands inside a content stream: filtered.
  [[gnu::format(printf, 2, 3)]] void ship(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    pdf_vship(1, fmt, args);
    va_end(args);
  }

  // Notes the current byte count as the offset of object k.
  void pdf_enter_offset(int32_t k) { intarray_set(st.xref, k - 1, outcount()); }

  // Takes the next object number, noting its offset.
  int32_t pdf_newobj() {
    int32_t k = st.nxref + 1;
    pdf_enter_offset(k);
    st.nxref = k;
    return k;
  }

  // ---- content ---------------------------------------------------------------

  // The command that selects a fill colour 0xRRGGBB.
  static void pdf_colorstring(char (&buf)[100], int color) {
    int r = (color >> 16) & 0xff, g = (color >> 8) & 0xff, b = color & 0xff;
    if (r == 0 && g == 0 && b == 0)
      std::snprintf(buf, sizeof buf, "0 g");
    else if (r == 255 && g == 255 && b == 255)
      std::snprintf(buf, sizeof buf, "1 g");
    else if (r == g && g == b)
      std::snprintf(buf, sizeof buf, "%.3f g", r / 255.0);
    else
      std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f rg", r / 255.0, g / 255.0, b / 255.0);
  }

  // Selects a colour unless it is the one last selected on this page.
  void pdf_setcolor(int color) {
    if (color == pdf_color) return;
    char buf[100];
    pdf_colorstring(buf, color);
    ship("%s\n", buf);
    pdf_color = color;
  }

  // A traced coordinate in output units of 1/unit pixel, rounded half up.
  long pdf_round(double v) { return unit_round(v, set.unit); }

  void pdf_coords(lumaric_dpoint_t p) {
    ship(numtext() << pdf_round(p.x) << ' ' << pdf_round(p.y) << ' ');
  }

  // One closed path in absolute coordinates, starting at the end point of the
  // last segment.
  void pdf_path(const lumaric_curve_t *curve) {
    int n = curve->n;
    if (n <= 0) return;
    pdf_coords(curve->c[n - 1][2]);
    put("m\n");
    for (int i = 0; i < n; i++) {
      switch (curve->tag[i]) {
      case TAG_CORNER:
        pdf_lineto(curve->c[i][1]);
        pdf_lineto(curve->c[i][2]);
        break;
      case TAG_CURVE:
        pdf_curveto(curve->c[i][0], curve->c[i][1], curve->c[i][2]);
        break;
      }
    }
  }

  void pdf_lineto(lumaric_dpoint_t p) {
    pdf_coords(p);
    put("l\n");
  }

  void pdf_curveto(lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t p) {
    ship(numtext() << pdf_round(a.x) << ' ' << pdf_round(a.y) << ' ' << pdf_round(b.x) << ' '
                   << pdf_round(b.y) << ' ' << pdf_round(p.x) << ' ' << pdf_round(p.y) << " c\n");
  }

  // The strokes of a centreline trace in the foreground colour (the stroking
  // form of its colour command), each with its width, round capped and
  // joined.
  void pdf_strokes(const lumaric_path_t *strokes) {
    if (!strokes) return;
    char buf[100];
    pdf_colorstring(buf, set.color);
    for (char *c = buf; *c; c++)
      if (*c == 'g' || *c == 'r') *c = (char)(*c - 'a' + 'A');
    ship("%s\n1 J 1 j\n", buf);
    double width = -1;
    for (const lumaric_path_t *p = strokes; p; p = p->next) {
      if (p->curve.n <= 0) continue;
      if (p->stroke_width != width) ship("%f w\n", p->stroke_width * set.unit);
      width = p->stroke_width;
      pdf_coords(stroke_start(p));
      put("m\n");
      stroke_pieces(
          p, [&](lumaric_dpoint_t q) { pdf_lineto(q); },
          [&](lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t q) {
            pdf_curveto(a, b, q);
          });
      put(p->open ? "S\n" : "h S\n");
    }
  }

  // The text of path p of a layer's list, pdf_color being the fill colour
  // selected before it.  Transparent: a positive path and the holes that
  // follow it are filled in one go with the non-zero rule (holes run the
  // other way round).  Opaque: every path is filled by itself, holes in the
  // fill colour.  fills: region colours of a colour layer, or null.
  void pdf_fill_path(const lumaric_path_t *p, const region_fills *fills) {
    if (!set.opaque && fills && p->sign == '+') pdf_setcolor(fills->of(p));
    pdf_path(&p->curve);
    put("h\n");
    if (set.opaque) {
      pdf_setcolor(colour_after(p, fills, pdf_color));
      put("f\n");
    } else if (!p->next || p->next->sign == '+') {
      put("f\n");
    }
  }

  // The fill colour selected after path p's text, c before it.
  int colour_after(const lumaric_path_t *p, const region_fills *fills, int c) const {
    if (set.opaque) return p->sign == '+' ? set.color : set.fillcolor;
    return fills && p->sign == '+' ? fills->of(p) : c;
  }

  // A layer's paths, formatted in ranges on the threads, each path from the
  // colour that the paths before it leave selected.
  void pdf_fills(const lumaric_path_t *plist, const region_fills *fills) {
    if (!set.opaque) pdf_setcolor(set.color);
    std::vector<fill_item> items;
    for (const lumaric_path_t *p = plist; p; p = p->next) {
      items.push_back({p, pdf_color});
      pdf_color = colour_after(p, fills, pdf_color);
    }
    sink_t sink(ship_filtered, this);
    write_items(&sink, items, set.threads, [&](sink_t *f, const fill_item &item) {
      pdf_writer range = *this;
      range.direct = f;
      range.pdf_color = item.colour;
      range.pdf_fill_path(item.p, fills);
    });
    sink.flush();
  }

  // ---- pages -----------------------------------------------------------------

  // The page size in points of a "pdf" page: the placed image plus margins.
  static double pdf_page_width(const imginfo_t *imginfo) {
    return imginfo->trans.bb[0] + imginfo->lmar + imginfo->rmar;
  }
  static double pdf_page_height(const imginfo_t *imginfo) {
    return imginfo->trans.bb[1] + imginfo->tmar + imginfo->bmar;
  }

  // The entries of the page matrix, in the order written.  The pixel axes'
  // images carry the scale and the rotation; the division by unit undoes
  // the integer coordinates.
  std::array<double, 6> pdf_matrix(const imginfo_t *imginfo) const {
    const trans_t &t = imginfo->trans;
    return {t.x[0] / set.unit, t.x[1] / set.unit,         t.y[0] / set.unit,
            t.y[1] / set.unit, t.orig[0] + imginfo->lmar, t.orig[1] + imginfo->bmar};
  }

  // Why PDF cannot hold the page, or null when it can: its size, the page
  // matrix (reals, not singular as written) and the coordinates (integers)
  // are checked.
  const char *pdf_page_unfit(const lumaric_path_t *plist, const imginfo_t *imginfo,
                             int fixed) const {
    if (fixed && !paper_fits(set)) return "paper size out of range";
    if (!fixed && !page_size_fits(pdf_page_width(imginfo), pdf_page_height(imginfo)))
      return "page size out of range";
    std::array<double, 6> m = pdf_matrix(imginfo);
    if (!reals_fit({m[0], m[1], m[2], m[3], m[4], m[5]}) ||
        !page_curves_fit(imginfo, plist, nullptr, set.unit, INT_LIMIT, set.threads))
      return "coordinates out of range";
    if (as_printed(m[0]) * as_printed(m[3]) - as_printed(m[1]) * as_printed(m[2]) == 0)
      return "scale too small to write";
    return nullptr;
  }

  // The page object, in clear, its content given as streams content
  // streams (0: one, its length an object of its own).
  void pdf_pageobj(const imginfo_t *imginfo, int fixed, size_t streams) {
    int32_t page = pdf_newobj();
    shipclear("%d 0 obj\n", page);
    shipclear("<</Type/Page/Parent 3 0 R/Resources<</ProcSet[/PDF]>>");
    if (fixed)
      shipclear("/MediaBox[0 0 %d %d]", set.paperwidth, set.paperheight);
    else
      shipclear("/MediaBox[0 0 %f %f]", pdf_page_width(imginfo), pdf_page_height(imginfo));
    if (streams > 1) {
      shipclear("/Contents[");
      for (size_t i = 0; i < streams; i++) shipclear("%s%d 0 R", i ? " " : "", page + 1 + (int)i);
      shipclear("]>>\n");
    } else {
      shipclear("/Contents %d 0 R>>\n", page + 1);
    }
    shipclear("endobj\n");
    intarray_set(st.pages, st.npages, page);
    st.npages++;
  }

  // The head of the page's one content stream, in clear.
  void pdf_streamhead() {
    int32_t contents = pdf_newobj();
    shipclear("%d 0 obj\n", contents);
    if (set.compress)
      shipclear("<</Filter/FlateDecode/Length %d 0 R>>\n", contents + 1);
    else
      shipclear("<</Length %d 0 R>>\n", contents + 1);
    shipclear("stream\n");
    st.streamofs = outcount();
  }

  // The content's first command: the page matrix.
  void pdf_content_start(const imginfo_t *imginfo) {
    std::array<double, 6> m = pdf_matrix(imginfo);
    ship("%f %f %f %f %f %f cm\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  }

  // The fills, then the strokes of a centreline trace.
  int pdf_content(const lumaric_path_t *plist, const imginfo_t *imginfo) {
    if (for_each_fill(w, imginfo, plist, [&](const lumaric_path_t *list, int k) {
          region_fills fills(imginfo, k, set.color);
          pdf_fills(list, fills.any() ? &fills : nullptr);
          return 0;
        }))
      return 1;
    pdf_strokes(imginfo->strokes);
    return 0;
  }

  // Finishes the content stream and writes its length object.
  int pdf_pageterm() {
    shipclear("%s", ""); // finishes a compressed stream; its last bytes are counted
    int64_t length = outcount() - st.streamofs;
    shipclear("endstream\nendobj\n");
    int32_t obj = pdf_newobj();
    shipclear("%d 0 obj\n%lld\nendobj\n", obj, (long long)length);
    return 0;
  }

  // The content stream's data, filtered: the page matrix, the fills, then
  // the strokes of a centreline trace.
  int pdf_body(const lumaric_path_t *plist, const imginfo_t *imginfo) {
    pdf_color = -1;
    pdf_content_start(imginfo);
    return pdf_content(plist, imginfo);
  }

  // The page with its content stream, made now or given as imginfo->body
  // (already checked against what PDF holds).
  int pdf_page(const lumaric_path_t *plist, const imginfo_t *imginfo, int fixed) {
    const page_body_t *body = imginfo->body;
    if (!body)
      if (const char *why = pdf_page_unfit(plist, imginfo, fixed)) return page_refuse(w, why);
    const size_t streams = body ? body->streams.size() : 0;
    pdf_pageobj(imginfo, fixed, streams);
    if (streams > 1) {
      size_t at = 0;
      for (size_t len : body->streams) {
        int32_t obj = pdf_newobj();
        shipclear("%d 0 obj\n<</Filter/FlateDecode/Length %zu>>\nstream\n", obj, len);
        ship_bytes(0, body->bytes.data() + at, len);
        shipclear("endstream\nendobj\n");
        at += len;
      }
      return result();
    }
    pdf_streamhead();
    if (!body) {
      if (pdf_body(plist, imginfo)) return 1;
    } else {
      ship_bytes(0, body->bytes.data(), body->bytes.size());
    }
    if (pdf_pageterm()) return 1;
    return result();
  }

  // The content stream's data alone, its filtered stretch finished.
  int pdf_page_body(const lumaric_path_t *plist, const imginfo_t *imginfo, int fixed) {
    if (const char *why = pdf_page_unfit(plist, imginfo, fixed)) return page_refuse(w, why);
    if (pdf_body(plist, imginfo)) return 1;
    shipclear("%s", "");
    return result();
  }

  int init_pdf() {
    st.xref.clear();
    st.pages.clear();
    st.nxref = 0;
    st.npages = 0;
    st.enc->total = (unsigned long)st.start_offset;

    shipclear("%%PDF-1.3\n");
    pdf_newobj();
    shipclear("1 0 obj\n<</Type/Catalog/Pages 3 0 R>>\nendobj\n");
    pdf_newobj();
    shipclear("2 0 obj\n<</Creator(%s)>>\nendobj\n", LUMARIC_CREATOR);
    st.nxref = 3; // the page tree; its offset is noted by term_pdf
    return result();
  }

  int term_pdf() {
    pdf_enter_offset(3);
    shipclear("3 0 obj\n<</Type/Pages/Count %d/Kids[\n", st.npages);
    for (int32_t i = 0; i < st.npages; i++) shipclear("%d 0 R\n", st.pages[(size_t)i]);
    shipclear("]>>\nendobj\n");

    int64_t startxref = outcount();
    // exactly 20 bytes per entry: ten zero-padded digits, which the offsets
    // (all before the table) must not pass
    for (int64_t ofs : st.xref)
      if (ofs > XREF_OFFSET_LIMIT) return page_refuse(w, "file too large for PDF");
    shipclear("xref\n0 %d\n", st.nxref + 1);
    shipclear("0000000000 65535 f \n");
    for (int32_t i = 0; i < st.nxref; i++)
      shipclear("%010lld 00000 n \n", (long long)st.xref[(size_t)i]);
    shipclear("trailer\n<</Size %d/Root 1 0 R/Info 2 0 R>>\n", st.nxref + 1);
    shipclear("startxref\n%lld\n%%%%EOF\n", (long long)startxref);
    st.xref = {};
    st.pages = {};
    return result();
  }
};

} // namespace

int init_pdf(writer_t *w) { return pdf_writer(w).init_pdf(); }

int page_pdf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return pdf_writer(w).pdf_page(plist, imginfo, 0);
}

int page_pdfpage(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return pdf_writer(w).pdf_page(plist, imginfo, 1);
}

int body_pdf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return pdf_writer(w).pdf_page_body(plist, imginfo, 0);
}

int body_pdfpage(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo) {
  return pdf_writer(w).pdf_page_body(plist, imginfo, 1);
}

int term_pdf(writer_t *w) { return pdf_writer(w).term_pdf(); }

void pdf_start_offset(writer_t *w, int64_t offset) { w->get<pdf_state>().start_offset = offset; }
