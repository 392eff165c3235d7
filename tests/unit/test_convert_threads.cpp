// Purpose: the conversion library from eight threads at once on mixed
// inputs (PNG, JPEG, two different multi-page TIFFs, colour layers): every
// output is the one the same conversion makes alone, with all its pages.
// Run under ThreadSanitizer too (the tsan preset), where it also shows
// that the outputs share no state.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

// One conversion to run. The options are applied in order, and a null value stands for an option
// given without an argument. The option pointers are not owned, so they must outlive the job;
// string literals do.
struct job {
  std::string name;
  std::string bytes;
  std::vector<std::pair<const char *, const char *>> options;
  int pages; // PDF pages expected; 0: not a PDF
};

// The status starts at -1, so a conversion that stops before adding its image counts as failed.
struct result {
  int status = -1;
  std::string bytes, error;
};

// Each call builds its own options and output and only reads the job, so several threads can pass
// the same job at once.
result convert(const job &j) {
  result r;
  zedadivudo::options_ptr opt(lumaric_options_new());
  if (!opt) return r;
  for (const auto &[name, value] : j.options)
    if (lumaric_options_set(opt.get(), name, value)) {
      r.error = lumaric_options_error(opt.get());
      return r;
    }
  zedadivudo::output_ptr out(lumaric_output_new(opt.get(), nullptr, nullptr));
  if (!out) return r;
  // Finishing is skipped when adding the image fails. The || turns the two codes into 0 or 1, so 0
  // means that both calls returned 0.
  r.status = lumaric_output_add_image(out.get(), j.bytes.data(), j.bytes.size(), j.name.c_str()) ||
             lumaric_output_finish(out.get());
  size_t len = 0;
  const char *data = lumaric_output_data(out.get(), &len);
  r.bytes.assign(data, len);
  r.error = lumaric_output_error(out.get());
  return r;
}

// Counts literal matches in the bytes. The slash after Page keeps the page tree's /Type/Pages from
// being counted.
int pdf_pages(const std::string &pdf) {
  int n = 0;
  for (size_t at = 0; (at = pdf.find("/Type/Page/", at)) != std::string::npos; at++) n++;
  return n;
}

// A TIFF of `pages` bilevel pages, each a different size with a black
// frame, written by libtiff.
std::string multipage_tiff(int pages) {
  char path[] = "/tmp/lumaric-pagesXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  // Only the unique name is needed, as libtiff opens the file by path.
  close(fd);
  TIFF *t = TIFFOpen(path, "w");
  for (int p = 0; t && p < pages; p++) {
    // Page 0 is 24 x 16 and page 4 is 56 x 32.
    const int w = 24 + 8 * p, h = 16 + 4 * p;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pages);
    std::vector<unsigned char> row((size_t)(w + 7) / 8);
    for (int y = 0; y < h; y++) {
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < w; x++) {
        // A frame two pixels wide plus diagonal stripes, seven columns apart and shifted by one on
        // each page. A negative x - y + p still works: -7 % 7 is 0.
        bool black = x < 2 || y < 2 || x >= w - 2 || y >= h - 2 || (x - y + p) % 7 == 0;
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        if (black) row[(size_t)x / 8] |= (unsigned char)(0x80 >> (x % 8));
      }
      TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
    }
    // Ends this page, so the fields set next belong to a new one.
    TIFFWriteDirectory(t);
  }
  // Closing has to come before the read, since it writes out what libtiff still buffers.
  if (t) TIFFClose(t);
  std::string bytes = testsupport::read_file(path);
  unlink(path);
  return bytes;
}

TEST(ConvertThreads, EightThreadsMakeWhatEachConversionMakesAlone) {
  const std::string dir = FIXTURES_DIR;
  const std::string png = testsupport::read_file(dir + "/drawing-rgb.png");
  const std::string jpeg = testsupport::read_file(dir + "/drawing-grey.jpg");
  const std::string tiff2 = testsupport::read_file(dir + "/drawing-2pages-g4.tif");
  const std::string tiff5 = multipage_tiff(5);
  ASSERT_FALSE(png.empty() || jpeg.empty() || tiff2.empty() || tiff5.empty());
  const std::vector<job> jobs = {
      {"drawing-rgb.png", png, {{"backend", "svg"}}, 0},
      {"drawing-grey.jpg", jpeg, {{"backend", "svg"}, {"opaque", nullptr}}, 0},
      {"drawing-2pages-g4.tif", tiff2, {{"backend", "pdf"}}, 2},
      {"five-pages.tif", tiff5, {{"backend", "pdf"}, {"cleartext", nullptr}}, 5},
      {"drawing-rgb.png", png, {{"backend", "svg"}, {"colors", "8"}}, 0},
      {"drawing-2pages-g4.tif", tiff2, {{"backend", "ps"}, {"colors", "4"}}, 0},
      {"five-pages.tif", tiff5, {{"backend", "pdfpage"}, {"palette", "#000000,#ffffff"}}, 5},
  };
  // each alone first
  std::vector<result> alone;
  for (const job &j : jobs) {
    alone.push_back(convert(j));
    ASSERT_EQ(alone.back().status, 0) << j.name << ": " << alone.back().error;
    if (j.pages) {
      EXPECT_EQ(pdf_pages(alone.back().bytes), j.pages) << j.name;
    }
  }

  // then every job on every thread, each thread starting at another one
  constexpr int THREADS = 8, ROUNDS = 3;
  // Sized before the threads start, and thread t appends only to got[t], so no lock is needed.
  std::vector<std::vector<result>> got(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, t] {
      // Seven jobs make 21 conversions per thread, each job three times. Thread 2 starts at job 2,
      // and thread 7 wraps round to job 0.
      for (int k = 0; k < ROUNDS * (int)jobs.size(); k++)
        got[t].push_back(convert(jobs[(size_t)(t + k) % jobs.size()]));
    });
  for (std::thread &th : threads) th.join();

  for (int t = 0; t < THREADS; t++)
    for (int k = 0; k < (int)got[t].size(); k++) {
      // Must match the index used in the threads, or results are compared with another job's.
      size_t i = (size_t)(t + k) % jobs.size();
      const result &r = got[t][(size_t)k];
      EXPECT_EQ(r.status, 0) << jobs[i].name << ": " << r.error;
      if (jobs[i].pages) {
        EXPECT_EQ(pdf_pages(r.bytes), jobs[i].pages) << jobs[i].name;
      }
      // Comparing inside EXPECT_TRUE keeps whole output files out of the failure message.
      EXPECT_TRUE(r.bytes == alone[i].bytes) << "thread " << t << ", " << jobs[i].name;
    }
}

} // namespace
