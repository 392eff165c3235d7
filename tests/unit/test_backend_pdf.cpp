// Purpose: tests of the PDF writer: the exact bytes of a one-page file, and
// for one or several pages, compressed or not, "pdf" or "pdfpage": every
// cross-reference offset at its object, startxref at the table, each length
// object equal to its stream, and the page contents as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "backends/backend_pdf.h"
#include "engine/bitmap.h"
#include "test_support.h"
#include "writer_support.h"
#include "zlib_support.h"

namespace {

// A hand-made path: segments given as (tag, three points).
struct segment {
  int tag;
  lumaric_dpoint_t c[3];
};

class path_list {
public:
  path_list() { store.reserve(64); } // addresses stay stable while adding

  // Adds a path with sign '+' or '-' at the end of the flat list.
  void add(int sign, const std::vector<segment> &segs) {
    auto &p = store.emplace_back();
    for (const segment &s : segs) {
      p.tags.push_back(s.tag);
      for (const auto &pt : s.c) p.points.push_back(pt);
    }
    p.path.sign = sign;
  }
  // The list, linked in order of adding.
  lumaric_path_t *list() {
    lumaric_path_t *prev = nullptr;
    for (auto &p : store) {
      p.path.curve.n = (int32_t)p.tags.size();
      p.path.curve.tag = p.tags.data();
      p.path.curve.c = reinterpret_cast<lumaric_dpoint_t(*)[3]>(p.points.data());
      p.path.next = nullptr;
      if (prev) prev->next = &p.path;
      prev = &p.path;
    }
    return store.empty() ? nullptr : &store.front().path;
  }

private:
  struct made {
    std::vector<int32_t> tags;
    std::vector<lumaric_dpoint_t> points;
    lumaric_path_t path{};
  };
  std::vector<made> store;
};

// The three paths used by most tests and the content they give at unit 10:
// an outer path (a corner and a curve; rounding is half up, so -2.6 becomes
// -3 and 20.4 becomes 20), its hole, and a second outer path.
path_list sample_paths() {
  path_list pl;
  pl.add('+', {{TAG_CORNER, {{0, 0}, {1, 1}, {2.04, 1}}},
               {TAG_CURVE, {{2, 2}, {1, 2.5}, {0.05, -0.26}}}});
  pl.add('-', {{TAG_CORNER, {{0, 0}, {5, 5}, {6, 6}}}});
  pl.add('+', {{TAG_CURVE, {{1, 0}, {0, 1}, {3, 3}}}});
  return pl;
}
const std::string P1 = "1 -3 m\n10 10 l\n20 10 l\n20 20 10 25 1 -3 c\nh\n";
const std::string P2 = "60 60 m\n50 50 l\n60 60 l\nh\n";
const std::string P3 = "30 30 m\n10 0 0 10 30 30 c\nh\n";

// An image of w by h pixels placed at one point per pixel, with margins.
imginfo_t geometry(double w, double h, double lmar = 0, double rmar = 0, double tmar = 0,
                   double bmar = 0) {
  imginfo_t g{};
  g.pixwidth = (int)w;
  g.pixheight = (int)h;
  g.width = w;
  g.height = h;
  g.lmar = lmar;
  g.rmar = rmar;
  g.tmar = tmar;
  g.bmar = bmar;
  trans_from_rect(&g.trans, w, h);
  return g;
}

struct page_seen {
  std::string mediabox; // the text between "/MediaBox[" and "]"
  std::string content;  // decoded content stream
};

std::string object_head(int k) { return std::to_string(k) + " 0 obj\n"; }

// Checks the structure of a whole file and returns its pages.
std::vector<page_seen> check_pdf(const std::string &pdf, bool compressed) {
  std::vector<page_seen> pages;
  EXPECT_EQ(pdf.compare(0, 9, "%PDF-1.3\n"), 0);

  // trailer and startxref
  size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  if (sx == std::string::npos) return pages;
  long startxref = std::strtol(pdf.c_str() + sx + 10, nullptr, 10);
  EXPECT_EQ(pdf.substr(sx + 10), std::to_string(startxref) + "\n%%EOF\n");
  EXPECT_EQ(pdf.compare((size_t)startxref, 5, "xref\n"), 0) << "startxref misses the table";

  // the table: every entry 20 bytes, every offset at its object's first byte
  int count = 0;
  int used = 0;
  EXPECT_EQ(std::sscanf(pdf.c_str() + startxref, "xref\n0 %d\n%n", &count, &used), 1);
  size_t entries = (size_t)startxref + (size_t)used;
  EXPECT_EQ(pdf.compare(entries, 20, "0000000000 65535 f \n"), 0);
  std::vector<long> offset((size_t)count);
  for (int k = 1; k < count; k++) {
    std::string e = pdf.substr(entries + 20 * (size_t)k, 20);
    EXPECT_EQ(e.substr(10), " 00000 n \n") << "entry " << k;
    offset[k] = std::strtol(e.substr(0, 10).c_str(), nullptr, 10);
    EXPECT_EQ(pdf.compare((size_t)offset[k], object_head(k).size(), object_head(k)), 0)
        << "offset of object " << k;
  }
  std::string trailer = "trailer\n<</Size " + std::to_string(count) + "/Root 1 0 R/Info 2 0 R>>\n";
  EXPECT_EQ(pdf.substr(entries + 20 * (size_t)count, sx - entries - 20 * (size_t)count), trailer);
  EXPECT_EQ(count % 3, 1) << "three objects plus three per page";
  if (count < 4) return pages;
  // Objects are written in number order, the tree (3) after all pages: the
  // object after the last page, offset[count], is the tree.
  offset.push_back(offset[3]);

  // the fixed objects
  EXPECT_EQ(pdf.substr((size_t)offset[1], (size_t)(offset[2] - offset[1])),
            "1 0 obj\n<</Type/Catalog/Pages 3 0 R>>\nendobj\n");
  EXPECT_EQ(pdf.substr((size_t)offset[2], (size_t)(offset[4] - offset[2])),
            std::string("2 0 obj\n<</Creator(") + LUMARIC_CREATOR + ")>>\nendobj\n");
  std::string tree = "3 0 obj\n<</Type/Pages/Count " + std::to_string(count / 3 - 1) + "/Kids[\n";
  for (int k = 4; k < count; k += 3) tree += std::to_string(k) + " 0 R\n";
  tree += "]>>\nendobj\n";
  EXPECT_EQ(pdf.substr((size_t)offset[3], (size_t)startxref - (size_t)offset[3]), tree);

  // each page: page object, stream, length object, one after another
  for (int n = 4; n + 2 < count; n += 3) {
    page_seen pg;
    size_t at = (size_t)offset[n];
    std::string head =
        object_head(n) + "<</Type/Page/Parent 3 0 R/Resources<</ProcSet[/PDF]>>/MediaBox[";
    EXPECT_EQ(pdf.compare(at, head.size(), head), 0);
    size_t mb = at + head.size();
    size_t mbend = pdf.find(']', mb);
    pg.mediabox = pdf.substr(mb, mbend - mb);
    std::string tail = "]/Contents " + std::to_string(n + 1) + " 0 R>>\nendobj\n";
    EXPECT_EQ(pdf.compare(mbend, tail.size(), tail), 0);
    EXPECT_EQ((long)(mbend + tail.size()), offset[n + 1]);

    std::string shead = object_head(n + 1) + (compressed ? "<</Filter/FlateDecode" : "<<") +
                        "/Length " + std::to_string(n + 2) + " 0 R>>\nstream\n";
    EXPECT_EQ(pdf.compare((size_t)offset[n + 1], shead.size(), shead), 0);
    size_t data = (size_t)offset[n + 1] + shead.size();

    std::string lhead = object_head(n + 2);
    EXPECT_EQ(pdf.compare((size_t)offset[n + 2], lhead.size(), lhead), 0);
    long length = std::strtol(pdf.c_str() + offset[n + 2] + lhead.size(), nullptr, 10);
    std::string lobj = lhead + std::to_string(length) + "\nendobj\n";
    EXPECT_EQ(pdf.compare((size_t)offset[n + 2], lobj.size(), lobj), 0);

    // the length is exactly the bytes between "stream\n" and "endstream"
    EXPECT_EQ(pdf.compare(data + (size_t)length, 17, "endstream\nendobj\n"), 0);
    EXPECT_EQ((long)(data + (size_t)length + 17), offset[n + 2]);
    std::string raw = pdf.substr(data, (size_t)length);
    pg.content = compressed ? testsupport::zlib_decode(raw) : raw;
    EXPECT_EQ(offset[n + 2] + (long)lobj.size(), offset[n + 3]);
    pages.push_back(pg);
  }
  return pages;
}

writer_settings_t set;

// Sets the options the writer reads.
class PdfTest : public testing::Test {
protected:
  void SetUp() override {
    set.unit = 10;
    set.compress = 0;
    set.color = 0x000000;
    set.fillcolor = 0xffffff;
    set.opaque = 0;
    set.paperwidth = 612;
    set.paperheight = 792;
  }

  // A whole document: init, the pages, term; each call must succeed.  The
  // file counts its bytes from start.
  std::string document(const std::vector<imginfo_t> &geos, lumaric_path_t *plist, bool fixed,
                       int64_t start = 0) {
    testsupport::mem_writer m(set);
    pdf_start_offset(&m.w, start);
    EXPECT_EQ(init_pdf(&m.w), 0);
    for (imginfo_t g : geos) EXPECT_EQ((fixed ? page_pdfpage : page_pdf)(&m.w, plist, &g), 0);
    EXPECT_EQ(term_pdf(&m.w), 0);
    return m.str();
  }
};

TEST_F(PdfTest, OnePageUncompressedExactBytes) {
  path_list pl = sample_paths();
  std::string pdf = document({geometry(100, 50)}, pl.list(), false);

  std::string content = "0.100000 0.000000 0.000000 0.100000 0.000000 0.000000 cm\n0 g\n" + P1 +
                        P2 + "f\n" + P3 + "f\n";
  std::vector<std::string> obj(7);
  obj[1] = "1 0 obj\n<</Type/Catalog/Pages 3 0 R>>\nendobj\n";
  obj[2] = std::string("2 0 obj\n<</Creator(") + LUMARIC_CREATOR + ")>>\nendobj\n";
  obj[4] = "4 0 obj\n<</Type/Page/Parent 3 0 R/Resources<</ProcSet[/PDF]>>"
           "/MediaBox[0 0 100.000000 50.000000]/Contents 5 0 R>>\nendobj\n";
  obj[5] = "5 0 obj\n<</Length 6 0 R>>\nstream\n" + content + "endstream\nendobj\n";
  obj[6] = "6 0 obj\n" + std::to_string(content.size()) + "\nendobj\n";
  obj[3] = "3 0 obj\n<</Type/Pages/Count 1/Kids[\n4 0 R\n]>>\nendobj\n";
  std::string want = "%PDF-1.3\n";
  std::vector<size_t> off(7);
  for (int k : {1, 2, 4, 5, 6, 3}) {
    off[k] = want.size();
    want += obj[k];
  }
  size_t startxref = want.size();
  want += "xref\n0 7\n0000000000 65535 f \n";
  for (int k = 1; k <= 6; k++) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off[k]);
    want += line;
  }
  want += "trailer\n<</Size 7/Root 1 0 R/Info 2 0 R>>\nstartxref\n" + std::to_string(startxref) +
          "\n%%EOF\n";
  EXPECT_EQ(pdf, want);
  check_pdf(pdf, false);
}

// Several pages, with and without compression, for both backends.
struct pages_case {
  const char *name;
  int compress;
  bool fixed;
  int npages;
  friend void PrintTo(const pages_case &c, std::ostream *os) { *os << c.name; }
};

class PdfPages : public PdfTest, public testing::WithParamInterface<pages_case> {};

TEST_P(PdfPages, StructureAndContent) {
  const pages_case &p = GetParam();
  set.compress = p.compress;
  path_list pl = sample_paths();
  std::vector<imginfo_t> geos;
  for (int i = 0; i < p.npages; i++) geos.push_back(geometry(100 + i, 50, 1.5, 2, 3, 4.25));
  std::vector<page_seen> pages = check_pdf(document(geos, pl.list(), p.fixed), p.compress);
  ASSERT_EQ((int)pages.size(), p.npages);
  for (int i = 0; i < p.npages; i++) {
    // the matrix carries the margins; the first colour of every page is written
    std::string want = "0.100000 0.000000 0.000000 0.100000 1.500000 4.250000 cm\n0 g\n" + P1 + P2 +
                       "f\n" + P3 + "f\n";
    EXPECT_EQ(pages[i].content, want) << "page " << i;
    char box[100];
    if (p.fixed)
      std::snprintf(box, sizeof box, "0 0 612 792");
    else
      std::snprintf(box, sizeof box, "0 0 %f %f", 100 + i + 1.5 + 2, 50 + 3 + 4.25);
    EXPECT_EQ(pages[i].mediabox, box);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfPages,
                         testing::Values(pages_case{"NoPages", 0, false, 0},
                                         pages_case{"NoPagesCompressed", 1, false, 0},
                                         pages_case{"OnePage", 0, false, 1},
                                         pages_case{"OnePageCompressed", 1, false, 1},
                                         pages_case{"ThreePages", 0, false, 3},
                                         pages_case{"ThreePagesCompressed", 1, false, 3},
                                         pages_case{"FixedOnePage", 0, true, 1},
                                         pages_case{"FixedThreePagesCompressed", 1, true, 3}),
                         [](const testing::TestParamInfo<pages_case> &i) {
                           return std::string(i.param.name);
                         });

// A document with no pages: three objects, an empty kids list.
TEST_F(PdfTest, EmptyDocument) {
  std::string pdf = document({}, nullptr, false);
  EXPECT_NE(pdf.find("3 0 obj\n<</Type/Pages/Count 0/Kids[\n]>>\nendobj\nxref\n0 4\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("<</Size 4/Root 1 0 R/Info 2 0 R>>"), std::string::npos);
  check_pdf(pdf, false);
}

// Two documents in one process (one output file per input): the second
// starts again at object 1 and offset 0.
TEST_F(PdfTest, SecondDocumentStartsAfresh) {
  path_list pl = sample_paths();
  set.compress = 1;
  std::string a = document({geometry(10, 10), geometry(20, 20)}, pl.list(), false);
  std::string b = document({geometry(10, 10), geometry(20, 20)}, pl.list(), false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(check_pdf(b, true).size(), 2u);
}

// Opaque: every path filled by itself, holes in the fill colour; a colour
// is written only when it changes.
TEST_F(PdfTest, OpaqueColours) {
  set.opaque = 1;
  set.color = 0xff0000;
  set.fillcolor = 0x808080;
  path_list pl = sample_paths();
  pl.add('+', {{TAG_CORNER, {{0, 0}, {7, 7}, {8, 8}}}});
  std::vector<page_seen> pages =
      check_pdf(document({geometry(9, 9), geometry(9, 9)}, pl.list(), false), false);
  ASSERT_EQ(pages.size(), 2u);
  std::string want = "0.100000 0.000000 0.000000 0.100000 0.000000 0.000000 cm\n" + P1 +
                     "1.000 0.000 0.000 rg\nf\n" + P2 + "0.502 g\nf\n" + P3 +
                     "1.000 0.000 0.000 rg\nf\n80 80 m\n70 70 l\n80 80 l\nh\nf\n";
  EXPECT_EQ(pages[0].content, want);
  EXPECT_EQ(pages[1].content, want);
}

struct colour_case {
  int color;
  const char *command;
  friend void PrintTo(const colour_case &c, std::ostream *os) { *os << c.command; }
};

class PdfColour : public PdfTest, public testing::WithParamInterface<colour_case> {};

TEST_P(PdfColour, Command) {
  set.color = GetParam().color;
  std::vector<page_seen> pages = check_pdf(document({geometry(5, 5)}, nullptr, false), false);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].content, "0.100000 0.000000 0.000000 0.100000 0.000000 0.000000 cm\n" +
                                  std::string(GetParam().command) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Colours, PdfColour,
                         testing::Values(colour_case{0x000000, "0 g"}, colour_case{0xffffff, "1 g"},
                                         colour_case{0x808080, "0.502 g"},
                                         colour_case{0xff0000, "1.000 0.000 0.000 rg"},
                                         colour_case{0x0080ff, "0.000 0.502 1.000 rg"}));

// A rotated, scaled placement: the matrix holds the pixel axes' images
// divided by the unit, and the origin plus the margins.
TEST_F(PdfTest, RotatedMatrix) {
  set.unit = 4;
  imginfo_t g = geometry(10, 20, 5, 0, 0, 7);
  g.trans.x[0] = 0;
  g.trans.x[1] = 2;
  g.trans.y[0] = -2;
  g.trans.y[1] = 0;
  g.trans.orig[0] = 40;
  g.trans.orig[1] = 0;
  g.trans.bb[0] = 40;
  g.trans.bb[1] = 20;
  std::vector<page_seen> pages = check_pdf(document({g}, nullptr, false), false);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].content, "0.000000 0.500000 -0.500000 0.000000 45.000000 7.000000 cm\n0 g\n");
  EXPECT_EQ(pages[0].mediabox, "0 0 45.000000 27.000000");
}

// Coordinates that an absurd unit takes beyond the range of a long are held
// at +-4e18 and a nan becomes 0, instead of an undefined conversion.
TEST_F(PdfTest, AbsurdUnitIsRefused) {
  path_list pl;
  pl.add('+', {{TAG_CORNER, {{0, 0}, {-1, 0}, {2, 1}}}});
  for (double unit : {1e300, 3e9, std::nan("")}) {
    set.unit = unit;
    testsupport::mem_writer m(set);
    ASSERT_EQ(init_pdf(&m.w), 0);
    std::string head = m.str();
    imginfo_t g = geometry(2, 2);
    EXPECT_EQ(page_pdf(&m.w, pl.list(), &g), 1) << unit;
    EXPECT_EQ(m.str(), head) << unit;
    EXPECT_STREQ(m.w.refusal, "coordinates out of range") << unit;
  }
}

// Offsets beyond 4 GiB, as a file that starts at byte 5,000,000,000 has
// them: the same file as one starting at 0, except that every table entry
// and startxref count from there, in the same ten-digit entries; a length
// stays the stream's own.
TEST_F(PdfTest, OffsetsBeyond32Bits) {
  set.compress = 1;
  path_list pl = sample_paths();
  std::vector<imginfo_t> geos = {geometry(100, 50), geometry(70, 20, 1, 2, 3, 4)};
  std::string plain = document(geos, pl.list(), false);
  const int64_t base = 5000000000;
  std::string far = document(geos, pl.list(), false, base);

  size_t xref = plain.rfind("xref\n0 ");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(far.substr(0, xref), plain.substr(0, xref));
  std::string want = plain.substr(0, xref);
  size_t at = plain.find("0000000000 65535 f \n", xref) + 20;
  want += plain.substr(xref, at - xref);
  for (; plain.compare(at, 7, "trailer") != 0; at += 20) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                  std::strtoll(plain.c_str() + at, nullptr, 10) + (long long)base);
    want += entry;
  }
  size_t sx = plain.rfind("startxref\n") + 10;
  want += plain.substr(at, sx - at) + std::to_string((long long)xref + base) + "\n%%EOF\n";
  EXPECT_EQ(far, want);
}

// Offsets past the ten digits: the table cannot be written, and the file
// is refused at its end, before the table.
TEST_F(PdfTest, OffsetsBeyondTenDigitsAreRefused) {
  path_list pl = sample_paths();
  testsupport::mem_writer m(set);
  pdf_start_offset(&m.w, XREF_OFFSET_LIMIT - 100); // the first objects fit, the pages not
  ASSERT_EQ(init_pdf(&m.w), 0);
  imginfo_t g = geometry(100, 50);
  ASSERT_EQ(page_pdf(&m.w, pl.list(), &g), 0);
  EXPECT_EQ(term_pdf(&m.w), 1);
  EXPECT_STREQ(m.w.refusal, "file too large for PDF");
  std::string out = m.str();
  EXPECT_EQ(out.find("xref"), std::string::npos);
  EXPECT_NE(out.find("3 0 obj\n<</Type/Pages/Count 1/Kids[\n4 0 R\n]>>\nendobj\n"),
            std::string::npos);
}

// Paths from the tracer: one "m" per path, and the structure holds for a
// long compressed stream.
TEST_F(PdfTest, TracedPaths) {
  std::vector<std::string> rows;
  for (int y = 0; y < 60; y++) {
    std::string r;
    for (int x = 0; x < 80; x++)
      r +=
          ((x / 6 + y / 5) % 3 == 0 || (x - 40) * (x - 40) + (y - 30) * (y - 30) < 200) ? '#' : '.';
    rows.push_back(r);
  }
  lumaric_bitmap_t *bm = testsupport::bitmap_from_picture(rows);
  lumaric_param_t *param = lumaric_param_default();
  ASSERT_NE(param, nullptr);
  lumaric_state_t *st = lumaric_trace(param, bm);
  ASSERT_NE(st, nullptr);
  int npaths = 0;
  for (lumaric_path_t *p = st->plist; p; p = p->next) npaths++;
  EXPECT_GT(npaths, 5);
  for (int compress : {0, 1}) {
    set.compress = compress;
    std::vector<page_seen> pages =
        check_pdf(document({geometry(80, 60), geometry(80, 60)}, st->plist, false), compress);
    ASSERT_EQ(pages.size(), 2u);
    size_t moves = 0;
    for (size_t at = 0; (at = pages[0].content.find(" m\n", at)) != std::string::npos; at++)
      moves++;
    EXPECT_EQ(moves, (size_t)npaths);
    EXPECT_EQ(pages[0].content, pages[1].content);
  }
  lumaric_state_free(st);
  lumaric_param_free(param);
  bm_free(bm);
}

} // namespace
