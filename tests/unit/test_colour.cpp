// Purpose: colour tracing through its C interface: exact colours of flat
// drawings, fixed palettes, grey levels, stacked and cut-out layers,
// speckles merged without holes, transparency, row order, identical results
// for every thread count, and the refused arguments.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zedadivudo/zedadivudo.h"
#include "zedadivudo/zedadivudo.hpp"
#include "zedadivudo/zedadivudo_colour.h"

namespace {

using zedadivudo::layers_ptr;
using zedadivudo::param_ptr;

// An RGB(A) picture, rows top first.
struct picture {
  // Channels is 3 or 4 here; with 4, the last byte of a pixel is its alpha.
  int w, h, channels;
  std::vector<uint8_t> px;
  // Filling goes through set, so a four-channel picture starts fully opaque.
  picture(int w_, int h_, int ch, uint32_t fill)
      : w(w_), h(h_), channels(ch), px((size_t)w_ * h_ * ch) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) set(x, y, fill);
  }
  // The coordinates are not checked, so they must lie inside the picture. The colour is packed as
  // 0xRRGGBB, and alpha is dropped when the picture has three channels.
  void set(int x, int y, uint32_t c, int alpha = 255) {
    uint8_t *p = &px[((size_t)y * w + x) * channels];
    p[0] = (uint8_t)(c >> 16);
    p[1] = (uint8_t)(c >> 8);
    p[2] = (uint8_t)c;
    if (channels == 4) p[3] = (uint8_t)alpha;
  }
  // The right and bottom edges are excluded: rect(10, 10, 12, 11) sets two pixels, (10, 10) and
  // (11, 10).
  void rect(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y, c);
  }
  // A pixel belongs to the disc when its centre, half a pixel in from its corner, is within the
  // radius. Scanning the whole picture clips a disc that would reach past an edge.
  void disc(double cx, double cy, double r, uint32_t c) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
          set(x, y, c);
  }
};

// A flat-colour drawing: five colours, nested shapes, diagonal edges.
picture flat_drawing() {
  // Later shapes overwrite earlier ones, so the order matters: the green disc takes a corner of
  // the blue rectangle, and the yellow square then lies inside the green.
  picture p(96, 72, 3, 0xf4f1e8);
  p.rect(8, 8, 60, 40, 0x1f4e79);
  p.disc(34, 24, 10, 0xe30613);
  p.disc(34, 24, 4, 0xf4f1e8); // a hole of the background inside the red
  p.disc(72, 48, 18, 0x2e8b57);
  p.rect(66, 42, 78, 54, 0xffd700);
  return p;
}

// A picture with many colours: smooth gradients with some texture.
picture photo_like(int w, int h) {
  picture p(w, h, 3, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Dividing by w - 1 makes the last column reach 255 exactly, for example 63 * 255 / 63 in a
      // picture 64 wide. Width and height must therefore be at least 2.
      uint32_t r = (uint32_t)(x * 255 / (w - 1));
      uint32_t g = (uint32_t)(y * 255 / (h - 1));
      uint32_t b = (uint32_t)((x * 7 + y * 13) % 256);
      p.set(x, y, r << 16 | g << 8 | b);
    }
  return p;
}

// The returned pointer owns the parameters, and a test may still change them before tracing.
param_ptr params(int turdsize = 2) {
  param_ptr p(lumaric_param_default());
  p->turdsize = turdsize;
  return p;
}

lumaric_colour_param_t colour_params(int colors) {
  lumaric_colour_param_t cp;
  // The defaults must be set first, since the initialisation would otherwise leave the remaining
  // fields undefined or undo the colour count.
  lumaric_colour_param_init(&cp);
  cp.colors = colors;
  return cp;
}

layers_ptr trace(const picture &p, const lumaric_colour_param_t &cp, int turdsize = 2,
                 int threads = 1) {
  param_ptr param = params(turdsize);
  param->threads = threads;
  // The stride counts bytes, and these rows have no padding. The result is null when tracing
  // fails, so callers check it before use.
  return layers_ptr(lumaric_trace_colour(param.get(), &cp, p.px.data(), p.w, p.h,
                                         (ptrdiff_t)p.w * p.channels, p.channels));
}

std::set<uint32_t> colours_of(const lumaric_layers_t *l) {
  // A set ignores layer order and repeated colours, so comparing it tells which colours occur and
  // not how many layers there are.
  std::set<uint32_t> s;
  for (int k = 0; k < l->n; k++) s.insert(l->layer[k].color);
  return s;
}

// Every number of every path, in order: two results are the same tracing
// exactly when these texts are equal.
std::string dump(const lumaric_layers_t *l) {
  std::string out;
  char buf[64];
  for (int k = 0; k < l->n; k++) {
    std::snprintf(buf, sizeof buf, "layer %06x %lld\n", (unsigned)l->layer[k].color,
                  (long long)l->layer[k].pixels);
    out += buf;
    for (const lumaric_path_t *p = l->layer[k].plist; p; p = p->next) {
      std::snprintf(buf, sizeof buf, "path %d %c %d\n", p->area, p->sign, p->curve.n);
      out += buf;
      for (int i = 0; i < p->curve.n; i++)
        for (int j = 0; j < 3; j++) {
          // The %a format writes a double in hexadecimal without rounding, so even a difference in
          // the last bit of a coordinate changes the text.
          std::snprintf(buf, sizeof buf, "%d %a %a\n", p->curve.tag[i], p->curve.c[i][j].x,
                        p->curve.c[i][j].y);
          out += buf;
        }
    }
  }
  return out;
}

// Holes are subtracted, which leaves the area actually filled: an outline of 100 with a hole of 20
// gives 80. The next links are expected to reach the holes as well as the outlines.
int64_t outer_area(const lumaric_path_t *plist) {
  int64_t a = 0;
  for (const lumaric_path_t *p = plist; p; p = p->next) a += p->sign == '+' ? p->area : -p->area;
  return a;
}

TEST(Colour, FlatDrawingKeepsItsExactColours) {
  picture p = flat_drawing();
  lumaric_colour_param_t cp = colour_params(8);
  layers_ptr l = trace(p, cp);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(colours_of(l.get()),
            (std::set<uint32_t>{0xf4f1e8, 0x1f4e79, 0xe30613, 0x2e8b57, 0xffd700}));
  // Each layer counts exactly the pixels of its colour.
  int64_t total = 0;
  // The counts must add up to 96 * 72 = 6912; a pixel left out or counted in two layers would
  // shift the sum.
  for (int k = 0; k < l->n; k++) total += l->layer[k].pixels;
  EXPECT_EQ(total, (int64_t)p.w * p.h);
}

TEST(Colour, StackedLayersReachUnderThoseAboveCutoutLayersDoNot) {
  picture p = flat_drawing();
  lumaric_colour_param_t cp = colour_params(8);
  layers_ptr stacked = trace(p, cp);
  cp.cutout = 1;
  layers_ptr cut = trace(p, cp);
  ASSERT_NE(stacked, nullptr);
  ASSERT_NE(cut, nullptr);
  // The loop below compares the two results by index, so they need the same number of layers.
  ASSERT_EQ(stacked->n, cut->n);
  // Stacked: the bottom layer is the whole picture, and each layer holds
  // its pixels, perhaps some of those above, none below.  Cut-out: its own.
  EXPECT_EQ(outer_area(stacked->layer[0].plist), (int64_t)p.w * p.h);
  for (int k = 1; k < cut->n; k++) {
    int64_t above = 0;
    // The sum starts at layer k itself. For the top layer it is just that layer's own count, so
    // both bounds meet and its stacked area must be exact.
    for (int j = k; j < cut->n; j++) above += cut->layer[j].pixels;
    EXPECT_EQ(outer_area(cut->layer[k].plist), cut->layer[k].pixels) << k;
    EXPECT_GE(outer_area(stacked->layer[k].plist), cut->layer[k].pixels) << k;
    EXPECT_LE(outer_area(stacked->layer[k].plist), above) << k;
  }
}

TEST(Colour, FixedPaletteIsUsedExactly) {
  picture p = photo_like(64, 48);
  const uint32_t pal[3] = {0x000000, 0xffffff, 0xe30613};
  lumaric_colour_param_t cp = colour_params(8);
  // A fixed palette takes the place of the eight colours asked for above. The array has to stay
  // alive for both traces that use cp.
  cp.npalette = 3;
  cp.palette = pal;
  layers_ptr l = trace(p, cp);
  ASSERT_NE(l, nullptr);
  std::set<uint32_t> got = colours_of(l.get());
  EXPECT_FALSE(got.empty());
  for (uint32_t c : got) EXPECT_TRUE(c == pal[0] || c == pal[1] || c == pal[2]) << std::hex << c;
  // A pure red picture takes the red of the palette, nothing else.
  picture red(10, 10, 3, 0xff0000);
  // The input red is not a palette entry, so this checks the mapping to a near colour, and that
  // palette entries without pixels give no layer.
  layers_ptr r = trace(red, cp);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(colours_of(r.get()), (std::set<uint32_t>{0xe30613}));
}

TEST(Colour, QuantisedPaletteHasAtMostNColoursAndGreyStaysGrey) {
  struct row {
    const char *name;
    bool grey;
    int colors;
  };
  // The lower bound checked below allows one colour fewer than asked for, so a tracer that merges
  // far too much does not pass.
  for (row c : {row{"colour 6", false, 6}, row{"colour 32", false, 32}, row{"grey 5", true, 5}}) {
    picture p = photo_like(80, 60);
    // Copying red into green and blue leaves a horizontal ramp of 80 different greys, far more
    // than the five allowed, so greys have to be averaged or merged.
    if (c.grey)
      for (size_t i = 0; i < p.px.size(); i += 3) p.px[i + 1] = p.px[i + 2] = p.px[i];
    lumaric_colour_param_t cp = colour_params(c.colors);
    layers_ptr l = trace(p, cp);
    ASSERT_NE(l, nullptr) << c.name;
    EXPECT_LE(l->n, c.colors) << c.name;
    EXPECT_GE(l->n, c.colors - 1) << c.name;
    if (c.grey) {
      for (uint32_t col : colours_of(l.get()))
        EXPECT_TRUE((col >> 16) == (col & 0xff) && (col >> 8 & 0xff) == (col & 0xff))
            << c.name << " " << std::hex << col;
    }
  }
}

TEST(Colour, SameResultForEveryThreadCount) {
  picture p = photo_like(120, 90);
  for (int cutout = 0; cutout < 2; cutout++) {
    lumaric_colour_param_t cp = colour_params(16);
    cp.cutout = cutout;
    // Cut-out and stacked layers are both compared, with one thread as the reference; the dump
    // also covers layer order and path order.
    layers_ptr one = trace(p, cp, 2, 1);
    layers_ptr seven = trace(p, cp, 2, 7);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(dump(one.get()), dump(seven.get())) << "cutout " << cutout;
  }
}

TEST(Colour, SpecklesTakeTheirNeighboursColourWithoutHoles) {
  // Blue with a 2-pixel red speckle, and a 3-pixel one.
  picture p(40, 30, 3, 0x0000ff);
  p.rect(10, 10, 12, 11, 0xff0000);
  p.rect(25, 20, 28, 21, 0xff0000);
  struct row {
    int turdsize;
    int64_t red;
  };
  // A speckle as large as turdsize is removed too: 0 keeps 2 + 3 = 5 red pixels, 2 keeps the
  // three-pixel one, and 3 keeps none.
  for (row c : {row{0, 5}, row{2, 3}, row{3, 0}}) {
    for (int cutout = 0; cutout < 2; cutout++) {
      lumaric_colour_param_t cp = colour_params(4);
      cp.cutout = cutout;
      layers_ptr l = trace(p, cp, c.turdsize);
      ASSERT_NE(l, nullptr);
      // Red starts at zero because no red layer exists once both speckles are merged.
      int64_t red = 0, covered = 0;
      for (int k = 0; k < l->n; k++) {
        if (l->layer[k].color == 0xff0000) red = l->layer[k].pixels;
        // Cut-out layers share the picture between them, so their areas are summed. Stacked layers
        // overlap, so the bottom one alone must cover everything.
        if (cutout || k == 0) covered += outer_area(l->layer[k].plist);
      }
      EXPECT_EQ(red, c.red) << "turdsize " << c.turdsize;
      // No pixel is left uncovered: removed speckles are blue.
      EXPECT_EQ(covered, 40 * 30) << "turdsize " << c.turdsize << " cutout " << cutout;
    }
  }
}

TEST(Colour, ASpeckleBetweenEquallyLongNeighboursTakesTheNearerColour) {
  // Blue left, orange right; a 2-pixel speckle across the border shares 3
  // edges with each.  Its light orange is nearer to the orange, which has
  // the higher label.
  picture p(40, 30, 3, 0x0000ff);
  p.rect(20, 0, 40, 30, 0xff8000);
  p.rect(19, 15, 21, 16, 0xffa040);
  lumaric_colour_param_t cp = colour_params(4);
  // The default turdsize of 2 equals the speckle's size, so it is merged.
  layers_ptr l = trace(p, cp);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->n, 2);
  // The speckle covers one pixel of each 600-pixel half. When orange takes both it gains one,
  // giving 601 against 599 for blue.
  for (int k = 0; k < 2; k++)
    EXPECT_EQ(l->layer[k].pixels, l->layer[k].color == 0xff8000 ? 20 * 30 + 1 : 20 * 30 - 1)
        << std::hex << l->layer[k].color;
}

TEST(Colour, TransparentPixelsAreInNoLayer) {
  picture p(30, 20, 4, 0x336699);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 10; x++) p.set(x, y, 0xff0000, 0); // transparent, whatever its colour
  lumaric_colour_param_t cp = colour_params(4);
  layers_ptr l = trace(p, cp);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->n, 1);
  EXPECT_EQ(l->layer[0].color, 0x336699u);
  // Ten of the 30 columns are transparent, which leaves 20 * 20 = 400 pixels. Even the bottom
  // stacked layer must not spread into them.
  EXPECT_EQ(outer_area(l->layer[0].plist), 20 * 20);
}

TEST(Colour, NegativeStrideReadsRowsBottomUp) {
  picture p = flat_drawing();
  picture flipped = p;
  size_t row = (size_t)p.w * 3;
  // Whole rows are swapped end for end, so the top row of the drawing is last in memory.
  for (int y = 0; y < p.h; y++)
    std::memcpy(&flipped.px[(size_t)y * row], &p.px[(size_t)(p.h - 1 - y) * row], row);
  lumaric_colour_param_t cp = colour_params(8);
  param_ptr param = params();
  layers_ptr a = trace(p, cp);
  // The pointer names the top row, which is the last one in memory, at byte 71 * 288 = 20448, and
  // the negative stride steps back from there to the start of the buffer.
  layers_ptr b(lumaric_trace_colour(param.get(), &cp, flipped.px.data() + (p.h - 1) * row, p.w, p.h,
                                    -(ptrdiff_t)row, 3));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dump(a.get()), dump(b.get()));
}

struct progress_log {
  std::vector<double> value;
  bool other_thread = false;
  // Taken when the log is constructed, so the log must be created on the thread that will call the
  // tracer.
  std::thread::id caller = std::this_thread::get_id();
};

void log_progress(double v, void *data) {
  auto *log = static_cast<progress_log *>(data);
  log->value.push_back(v);
  // The flag is only ever set, so one report from another thread is remembered to the end.
  if (std::this_thread::get_id() != log->caller) log->other_thread = true;
}

TEST(Colour, ProgressIsReportedOnTheCallersThread) {
  picture p = photo_like(60, 40);
  lumaric_colour_param_t cp = colour_params(8);
  param_ptr param = params();
  param->threads = 7;
  progress_log log;
  param->progress.callback = log_progress;
  // The callback casts this pointer back to progress_log, so it must point to one that outlives
  // the trace.
  param->progress.data = &log;
  param->progress.min = 10;
  param->progress.max = 20;
  // Called directly because the trace helper makes its own parameters, which would have no
  // callback.
  layers_ptr l(lumaric_trace_colour(param.get(), &cp, p.px.data(), p.w, p.h, p.w * 3, 3));
  ASSERT_NE(l, nullptr);
  // Two reports are expected, scaled to the range 10 to 20: a fifth of the way gives 10 + 0.2 * 10
  // = 12, and the end gives 20.
  EXPECT_EQ(log.value, (std::vector<double>{12, 20}));
  EXPECT_FALSE(log.other_thread);
}

TEST(Colour, EmptyPictureHasNoLayers) {
  lumaric_colour_param_t cp = colour_params(4);
  param_ptr param = params();
  // Null pixels are accepted when the picture is 0 by 0, and the result is an empty list rather
  // than a null pointer.
  layers_ptr l(lumaric_trace_colour(param.get(), &cp, nullptr, 0, 0, 0, 3));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->n, 0);
  // Freeing a null list must be harmless.
  lumaric_layers_free(nullptr);
}

TEST(Colour, BadArgumentsAreRefused) {
  picture p(4, 4, 3, 0);
  const uint32_t pal[1] = {0};
  struct row {
    const char *name;
    int colors, npalette, order, channels, w;
    ptrdiff_t stride;
    bool null_pixels;
  };
  // Each row spoils one argument of an otherwise valid call: 8 colours, no palette, order 0, 3
  // channels, width 4 and stride 12. A stride of 11 is one byte less than 4 pixels of 3 bytes.
  const row rows[] = {
      {"one colour", 1, 0, 0, 3, 4, 12, false},       {"257 colours", 257, 0, 0, 3, 4, 12, false},
      {"palette of 257", 8, 257, 0, 3, 4, 12, false}, {"unknown order", 8, 0, 3, 3, 4, 12, false},
      {"two channels", 8, 0, 0, 2, 4, 12, false},     {"negative width", 8, 0, 0, 3, -1, 12, false},
      {"short stride", 8, 0, 0, 3, 4, 11, false},     {"no pixels", 8, 0, 0, 3, 4, 12, true},
  };
  param_ptr param = params();
  for (const row &c : rows) {
    lumaric_colour_param_t cp = colour_params(c.colors);
    cp.npalette = c.npalette;
    // The array has one entry even for the row that claims 257, so the count must be refused
    // before any entries are read.
    cp.palette = pal;
    cp.order = c.order;
    // Cleared for each row, so that an EINVAL left by the row before cannot satisfy the check.
    errno = 0;
    lumaric_layers_t *l = lumaric_trace_colour(
        param.get(), &cp, c.null_pixels ? nullptr : p.px.data(), c.w, 4, c.stride, c.channels);
    EXPECT_EQ(l, nullptr) << c.name;
    EXPECT_EQ(errno, EINVAL) << c.name;
    // The checks above do not stop the test, so a result returned against expectation is still
    // released here.
    lumaric_layers_free(l);
  }
}

TEST(Colour, RegionColoursAreTheMeansOfTheirOwnPixels) {
  // Two reds that one palette colour stands for, on blue; the left square
  // has a blue hole, whose pixels must not count for it.
  picture p(60, 30, 3, 0x0000ff);
  p.rect(5, 5, 25, 25, 0xd00000);
  p.rect(12, 12, 18, 18, 0x0000ff);
  p.rect(35, 5, 55, 25, 0xf00000);
  // Two colours for three inputs force both reds into one layer, while blue keeps the other.
  lumaric_colour_param_t cp = colour_params(2);
  layers_ptr plain = trace(p, cp);
  cp.region_colors = 1;
  layers_ptr regions = trace(p, cp);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(regions, nullptr);
  ASSERT_EQ(regions->n, 2);
  // Region colours are made on request; without the option the array is absent.
  EXPECT_EQ(plain->layer[1].region_color, nullptr);
  // Blue, with 1036 of the 1800 pixels, lies at the bottom, which puts the 764 red pixels in layer
  // 1.
  const lumaric_layer_t &red = regions->layer[1];
  // The layer: the mean of both, (364 * 0xd0 + 400 * 0xf0) / 764 = 0xe1.
  EXPECT_EQ(red.color, 0xe10000u) << std::hex << red.color;
  std::set<uint32_t> fills;
  // The index runs along with the path list and counts holes too, since region_color has an entry
  // for every path and a hole's entry is 0.
  int i = 0;
  for (const lumaric_path_t *q = red.plist; q; q = q->next, i++) {
    if (q->sign == '+')
      fills.insert(red.region_color[i]);
    else
      EXPECT_EQ(red.region_color[i], 0u);
  }
  EXPECT_EQ(fills, (std::set<uint32_t>{0xd00000, 0xf00000}));
  EXPECT_EQ(regions->layer[0].region_color[0], 0x0000ffu);
}

TEST(Colour, OrdersPutTheLargestOrTheLightestAtTheBottom) {
  picture p(50, 40, 3, 0x202020);  // dark, largest
  p.rect(5, 5, 30, 30, 0xf0f0f0);  // light
  p.rect(35, 5, 45, 15, 0x808080); // middle
  lumaric_colour_param_t cp = colour_params(4);
  // The dark ground has 2000 - 625 - 100 = 1275 pixels and goes to the bottom by area. By
  // lightness the light square goes there instead, although it has just 625.
  cp.order = LAYER_ORDER_AREA;
  layers_ptr area = trace(p, cp);
  cp.order = LAYER_ORDER_LIGHTNESS;
  layers_ptr light = trace(p, cp);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(area->layer[0].color, 0x202020u);
  EXPECT_EQ(light->layer[0].color, 0xf0f0f0u);
}

} // namespace
