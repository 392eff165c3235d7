// Purpose: tests of the limits of what the writers print: for every writer,
// pages whose size, placement or coordinates its format cannot hold are
// refused with their reason before any byte of the page is written, and
// pages just within the limits are written.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>

#include "backends/backend_dxf.h"
#include "backends/backend_eps.h"
#include "backends/backend_geojson.h"
#include "backends/backend_pdf.h"
#include "backends/backend_pgm.h"
#include "backends/backend_svg.h"
#include "backends/backend_xfig.h"
#include "backends/page_limits.h"
#include "engine/bitmap.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

// The traced 4 x 4 square in a 6 x 6 image: four curves whose control
// points reach from 1 to 5 on both axes.
class traced_square {
public:
  traced_square() {
    bm = testsupport::bitmap_from_picture(
        {"......", ".####.", ".####.", ".####.", ".####.", "......"});
    param = lumaric_param_default();
    st = lumaric_trace(param, bm);
  }
  ~traced_square() {
    lumaric_state_free(st);
    lumaric_param_free(param);
    bm_free(bm);
  }
  traced_square(const traced_square &) = delete;
  traced_square &operator=(const traced_square &) = delete;
  lumaric_path_t *plist() { return st ? st->plist : nullptr; }

private:
  lumaric_bitmap_t *bm;
  lumaric_param_t *param;
  lumaric_state_t *st;
};

// The writers that refuse a page, each with its reason.
using refusals = std::map<std::string, std::string>;

refusals by(std::initializer_list<const char *> names, const char *reason) {
  refusals r;
  for (const char *n : names) r[n] = reason;
  return r;
}
refusals operator+(refusals a, const refusals &b) {
  a.insert(b.begin(), b.end());
  return a;
}

const char *const PAGE = "page size out of range";
const char *const PAPER = "paper size out of range";
const char *const COORDS = "coordinates out of range";
const char *const IMAGE = "image size out of range";

// A change to the options or the geometry of a 6 x 6 image holding the
// traced square, and the writers that refuse the result; every other
// writer writes the page.
struct limit_case {
  const char *name;
  std::function<void(writer_settings_t &, imginfo_t &)> change;
  refusals refused;
  friend void PrintTo(const limit_case &c, std::ostream *os) { *os << c.name; }
};

// A placement of 1000 points per pixel and a unit.
void coarse(writer_settings_t &set, imginfo_t &g, double unit) {
  set.unit = unit;
  g.trans.x[0] = g.trans.y[1] = g.trans.scalex = g.trans.scaley = 1000;
}

const refusals EMPTY_PAGE = by({"eps", "pdf", "svg", "gimppath"}, PAGE) + by({"pgm"}, IMAGE);

const limit_case cases[] = {
    {"Sane", [](writer_settings_t &, imginfo_t &) {}, {}},
    {"ZeroWidth", [](writer_settings_t &, imginfo_t &g) { g.trans.bb[0] = 0; }, EMPTY_PAGE},
    {"NegativeHeight", [](writer_settings_t &, imginfo_t &g) { g.bmar = -7; }, EMPTY_PAGE},
    // DXF prints the page's extent, XFig the box in 32-bit integers
    {"PageBeyondReals", [](writer_settings_t &, imginfo_t &g) { g.trans.bb[1] = 2e38; },
     by({"eps", "pdf", "svg", "gimppath"}, PAGE) + by({"pgm"}, IMAGE) +
         by({"dxf", "xfig"}, COORDS)},
    // 5 pixels of 1/unit: 2147483645 and 2147483650; the scale of 1000
    // points per pixel keeps the written scale 1000 / unit above 0.000001
    {"UnitWithin32Bits",
     [](writer_settings_t &set, imginfo_t &g) { coarse(set, g, 429496729); },
     {}},
    {"UnitBeyond32Bits", [](writer_settings_t &set, imginfo_t &g) { coarse(set, g, 429496730); },
     by({"eps", "ps", "pdf", "pdfpage", "svg", "gimppath"}, COORDS)},
    // 1 / unit written with six decimals is 0: the page would draw nothing
    {"ScaleTooSmallToWrite", [](writer_settings_t &set, imginfo_t &) { set.unit = 1e7; },
     by({"eps", "ps", "pdf", "pdfpage", "svg", "gimppath"}, "scale too small to write")},
    {"PaperAtLimit",
     [](writer_settings_t &set, imginfo_t &) { set.paperwidth = set.paperheight = PAPER_LIMIT; },
     {}},
    {"PaperBeyondLimit",
     [](writer_settings_t &set, imginfo_t &) { set.paperheight = PAPER_LIMIT + 1; },
     by({"ps", "pdfpage"}, PAPER)},
    {"PaperZero", [](writer_settings_t &set, imginfo_t &) { set.paperwidth = 0; },
     by({"ps", "pdfpage"}, PAPER)},
    // 5 pixels of 4e7 points are 3.3e9 XFig units
    {"PlacementBeyond32Bits", [](writer_settings_t &, imginfo_t &g) { g.trans.x[0] = 4e7; },
     by({"xfig"}, COORDS)},
    // the scale is printed by the PostScript family and SVG, the matrix by
    // PDF, the placed points by the others; the PGM canvas keeps its size
    {"ScaleBeyondReals",
     [](writer_settings_t &, imginfo_t &g) { g.trans.x[0] = g.trans.scalex = 1e40; },
     by({"eps", "ps", "pdf", "pdfpage", "svg", "gimppath", "xfig", "dxf", "geojson"}, COORDS)},
};

class PageLimits : public testing::TestWithParam<limit_case> {};

TEST_P(PageLimits, RefusedBeforeWriting) {
  const limit_case &c = GetParam();
  traced_square sq;
  ASSERT_NE(sq.plist(), nullptr);
  for (const backend_t *wr = backend; wr->name; wr++) {
    if (wr->help_pos < 0) continue; // another name of a backend that follows
    SCOPED_TRACE(wr->name);
    writer_settings_t set;
    set.compress = 0;
    imginfo_t g = testsupport::identity_geometry<imginfo_t>(6, 6);
    c.change(set, g);
    testsupport::mem_writer m(set);
    if (wr->init_f) {
      ASSERT_EQ(wr->init_f(&m.w), 0);
    }
    std::string head = m.str();
    int rc = wr->page_f(&m.w, sq.plist(), &g);
    auto refusal = c.refused.find(wr->name);
    if (refusal != c.refused.end()) {
      EXPECT_EQ(rc, 1);
      EXPECT_STREQ(m.w.refusal, refusal->second.c_str());
      EXPECT_EQ(m.str(), head) << "a refused page writes nothing";
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(m.w.refusal, nullptr);
      EXPECT_GT(m.str().size(), head.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageLimits, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<limit_case> &i) {
                           return std::string(i.param.name);
                         });

} // namespace
