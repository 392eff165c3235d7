// Benchmarks of the image readers: a 1200 dpi letter page (10200 x 13200)
// as a CCITT G4 TIFF against the same pixels as PBM, and a 30 MP picture
// (6000 x 5000) as PNG against the same pixels as PBM (bilevel) and PPM
// (colour), PGM (grey) and 24-bit BMP (colour, bottom row first).  Each iteration reads one image
// with bm_read from a stream rewound to its start.  Reported in megapixels per second.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "raster/bitmap_io.h"

namespace {

// A text-like page: lines of glyph blocks with counters, and rules.
bool ink(long long x, long long y, long long scale) {
  long long line = y / (100 * scale), in_line = y % (100 * scale);
  if (in_line < 20 * scale) return line % 9 == 0 && x % (700 * scale) < 600 * scale;
  long long gx = x % (48 * scale), gy = in_line - 20 * scale;
  // Adding line * 31 shifts the numbering from line to line, so that the gaps and the filled
  // glyphs don't stand in columns.
  long long glyph = x / (48 * scale) + line * 31;
  // A glyph fills 36 x 60 units of its 48 x 80 cell, and each seventh number stays blank like a
  // word space.
  if (gx >= 36 * scale || gy >= 60 * scale || glyph % 7 == 3) return false;
  bool counter = gx > 10 * scale && gx < 26 * scale && gy > 12 * scale && gy < 46 * scale;
  // Glyphs whose number divides by 3 stay solid; the others lose their middle.
  return !(counter && glyph % 3 != 0);
}

struct picture {
  int w, h;
  std::vector<unsigned char> bits; // packed rows, 1 is black
};

// Evaluates ink for each pixel and packs the result, the leftmost pixel in the highest bit. Rows
// start on whole bytes, the layout that the PBM, PNG and TIFF streams below take over.
picture make_picture(int w, int h, long long scale) {
  picture p{w, h, {}};
  const size_t row = ((size_t)w + 7) / 8;
  // Starts all white, since the loop only sets bits; the unused low bits at a row's end stay 0.
  p.bits.assign(row * (size_t)h, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (ink(x, y, scale))
        p.bits[row * (size_t)y + (size_t)x / 8] |= (unsigned char)(0x80 >> (x & 7));
  return p;
}

bool black(const picture &p, int x, int y) {
  // Pixel x = 10 is in byte 1 under the mask 0x20. The row length must be computed as in
  // make_picture.
  return p.bits[((size_t)p.w + 7) / 8 * (size_t)y + (size_t)x / 8] & (0x80 >> (x & 7));
}

// Raw PBM has the same packing and polarity as the bits, so one write covers all rows. Like the
// other builders, it leaves the stream at its end; read_bench rewinds it.
FILE *pbm_stream(const picture &p) {
  FILE *f = std::tmpfile();
  std::fprintf(f, "P4\n%d %d\n", p.w, p.h);
  std::fwrite(p.bits.data(), 1, p.bits.size(), f);
  return f;
}

// Colour: the ink in dark blue on a light warm ground.
void colour_of(const picture &p, int x, int y, unsigned char *rgb) {
  bool b = black(p, x, y);
  rgb[0] = b ? 20 : 235;
  rgb[1] = b ? 30 : 225;
  // The ground's blue runs from 200 to 215 along both axes, so neighbouring ground pixels differ.
  rgb[2] = b ? 90 : (unsigned char)(200 + (x + y) % 16);
}

FILE *ppm_stream(const picture &p) {
  FILE *f = std::tmpfile();
  std::fprintf(f, "P6\n%d %d\n255\n", p.w, p.h);
  std::vector<unsigned char> row(3 * (size_t)p.w);
  for (int y = 0; y < p.h; y++) {
    for (int x = 0; x < p.w; x++) colour_of(p, x, y, &row[3 * (size_t)x]);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return f;
}

FILE *pgm_stream(const picture &p) {
  FILE *f = std::tmpfile();
  std::fprintf(f, "P5\n%d %d\n255\n", p.w, p.h);
  std::vector<unsigned char> row((size_t)p.w), rgb(3);
  for (int y = 0; y < p.h; y++) {
    for (int x = 0; x < p.w; x++) {
      colour_of(p, x, y, rgb.data());
      // The plain mean of the channels: ink gives (20 + 30 + 90) / 3 = 46, the ground 220 to 225.
      row[(size_t)x] = (unsigned char)((rgb[0] + rgb[1] + rgb[2]) / 3);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return f;
}

// Writes the lowest byte first whatever the machine's own order, as BMP requires.
void put32(FILE *f, uint32_t v) {
  for (int i = 0; i < 4; i++) std::fputc((int)(v >> (8 * i) & 0xff), f);
}

FILE *bmp24_stream(const picture &p) {
  FILE *f = std::tmpfile();
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, while
  // 6000 needs exactly 18000.
  const uint32_t row = (3 * (uint32_t)p.w + 3) / 4 * 4;
  std::fputs("BM", f);
  // File size, a reserved field, the offset of the pixels (54 = 14 + 40, the two headers) and the
  // size of the second header.
  put32(f, 54 + row * (uint32_t)p.h), put32(f, 0), put32(f, 54), put32(f, 40);
  // The last word packs two 16-bit fields, 1 plane in the low half and 24 bits per pixel in the
  // high half. A positive height means that the bottom row comes first.
  put32(f, (uint32_t)p.w), put32(f, (uint32_t)p.h), put32(f, 1 | 24 << 16);
  for (int i = 0; i < 6; i++) put32(f, 0);
  std::vector<unsigned char> bytes(row), rgb(3);
  for (int y = p.h - 1; y >= 0; y--) {
    for (int x = 0; x < p.w; x++) {
      colour_of(p, x, y, rgb.data());
      // BMP stores blue, green, red. The padding bytes after them keep their initial 0.
      bytes[3 * (size_t)x] = rgb[2], bytes[3 * (size_t)x + 1] = rgb[1],
                bytes[3 * (size_t)x + 2] = rgb[0];
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  return f;
}

FILE *png_stream(const picture &p, bool colour) {
  FILE *f = std::tmpfile();
  const size_t bytes = ((size_t)p.w + 7) / 8;
  std::vector<unsigned char> row(colour ? 3 * (size_t)p.w : bytes); // outlives a longjmp
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. The row buffer is built before this point, so
  // the return still destroys it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return nullptr;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, p.w, p.h, colour ? 8 : 1,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.h; y++) {
    if (colour) {
      for (int x = 0; x < p.w; x++) colour_of(p, x, y, &row[3 * (size_t)x]);
    } else {
      // In a PNG grey image of one bit 0 is black, the opposite of the picture's bits.
      for (size_t i = 0; i < bytes; i++) row[i] = (unsigned char)~p.bits[bytes * (size_t)y + i];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return f;
}

// libtiff opens its output by name here, so mkstemp only reserves a unique name and its descriptor
// is closed at once.
FILE *g4_stream(const picture &p) {
  std::string name = std::string(P_tmpdir) + "/bench-readers-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  close(fd);
  TIFF *tif = TIFFOpen(name.c_str(), "w");
  if (!tif) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)p.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)p.h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds the whole image, which lets a single call encode all rows.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)p.h);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1200.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1200.0f);
  TIFFWriteEncodedStrip(tif, 0, const_cast<unsigned char *>(p.bits.data()),
                        (tmsize_t)p.bits.size());
  // Closing writes out the TIFF's directory, so it must come before the file is opened for
  // reading.
  TIFFClose(tif);
  FILE *f = std::fopen(name.c_str(), "rb");
  // On a POSIX system the open stream keeps the data reachable after the name is gone.
  std::remove(name.c_str());
  return f;
}

// Takes over f and closes it after the loop; a null f from a builder becomes a skipped benchmark.
void read_bench(benchmark::State &state, FILE *f, const picture &p) {
  if (!f) {
    state.SkipWithError("no test file");
    return;
  }
  std::fseek(f, 0, SEEK_END);
  state.counters["file MB"] = (double)std::ftell(f) / 1e6;
  for (auto _ : state) {
    std::rewind(f);
    lumaric_bitmap_t *bm = nullptr;
    read_context_t rc;
    if (bm_read(rc, f, 0.5, &bm).code != 0) {
      state.SkipWithError("read failed");
      // Leaves only the loop, so that the stream is still closed below.
      break;
    }
    benchmark::DoNotOptimize(bm->map);
    bm_free(bm);
  }
  // The library multiplies this by the iterations and divides by the time; the page counts as
  // 134.64 megapixels for each read.
  state.counters["MP/s"] =
      benchmark::Counter((double)p.w * p.h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  std::fclose(f);
}

// Built at the first call and shared by later ones, so the generation is not repeated for each
// format.
const picture &page() {
  static const picture p = make_picture(10200, 13200, 2);
  return p;
}

const picture &photo() {
  static const picture p = make_picture(6000, 5000, 1);
  return p;
}

// The stream is encoded while the arguments are evaluated, before the timed loop in read_bench
// begins.
void BM_Page_PBM(benchmark::State &s) { read_bench(s, pbm_stream(page()), page()); }
void BM_Page_TIFF_G4(benchmark::State &s) { read_bench(s, g4_stream(page()), page()); }
void BM_30MP_PBM(benchmark::State &s) { read_bench(s, pbm_stream(photo()), photo()); }
void BM_30MP_PNG_1bit(benchmark::State &s) { read_bench(s, png_stream(photo(), false), photo()); }
void BM_30MP_PPM(benchmark::State &s) { read_bench(s, ppm_stream(photo()), photo()); }
void BM_30MP_PNG_RGB(benchmark::State &s) { read_bench(s, png_stream(photo(), true), photo()); }
void BM_30MP_PGM(benchmark::State &s) { read_bench(s, pgm_stream(photo()), photo()); }
void BM_30MP_BMP24(benchmark::State &s) { read_bench(s, bmp24_stream(photo()), photo()); }

BENCHMARK(BM_Page_PBM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page_TIFF_G4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_PBM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_PNG_1bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_PPM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_PNG_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_PGM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_30MP_BMP24)->Unit(benchmark::kMillisecond);

} // namespace
