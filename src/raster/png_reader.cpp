// Purpose: the PNG reader, on libpng: every colour type and depth,
// interlaced or not, with transparency from alpha or tRNS.  Samples are
// handed over unchanged (no gamma or depth conversion), so they meet the
// same thresholds as PNM samples.  One row is held at a time, of the
// picture or of an interlaced picture's pass, whose pixels go straight to
// their places; a file or image data that end early keep the rows that
// arrived.
#include <png.h>

#include <cerrno>
#include <cstring>

#include "raster/raster_formats.h"

namespace raster_detail {

namespace {

// Everything one read touches.  It lives in png_decode; png_run, which
// holds the setjmp frame, owns no object with a destructor, so libpng's
// longjmp skips nothing that needs releasing.
struct png_job {
  FILE *f;
  row_target *target;
  read_context_s *rc;
  png_structp png = nullptr;
  png_infop info = nullptr;
  raster_layout layout;
  byte_block pixels;      // one row
  bool truncated = false; // the data ended early
  bool delivered = false; // a row, or a pass's row, was handed over
  int palette_size = 0;   // the entries of a palette picture's palette
  char error[256] = "";

  png_job(FILE *file, row_target *t, read_context_s *c) : f(file), target(t), rc(c) {}
  ~png_job() { png_destroy_read_struct(&png, &info, nullptr); }
  png_job(const png_job &) = delete;
  png_job &operator=(const png_job &) = delete;
};

// The image data ending before the picture's last row (the IDAT chunks,
// or the compressed stream in them, cut short) is a premature end, as the
// file ending is.
[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
  auto *job = static_cast<png_job *>(png_get_error_ptr(png));
  if (std::strcmp(msg, "Not enough image data") == 0) job->truncated = true;
  format_error(job->error, "png", msg);
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp msg) {
  warn(*static_cast<png_job *>(png_get_error_ptr(png))->rc, "png", msg);
}

constexpr size_t IDAT_PIECE = 64;

// libpng asks for exactly what it needs: the stream stays right after the
// picture, and a pipe needs no seeking.
void on_read(png_structp png, png_bytep data, size_t n) {
  auto *job = static_cast<png_job *>(png_get_io_ptr(png));
  if (std::fread(data, 1, n, job->f) != n) {
    job->truncated = true;
    png_error(png, "file truncated");
  }
}

// The layout from the header and the palette and transparency chunks.
void describe(png_job *job) {
  png_structp png = job->png;
  png_infop info = job->info;
  raster_layout &l = job->layout;
  png_uint_32 w, h;
  int depth, type;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  l.width = (int)w;
  l.height = (int)h;
  l.bits = depth;
  l.colours = type & PNG_COLOR_MASK_COLOR && !(type & PNG_COLOR_MASK_PALETTE) ? 3 : 1;
  l.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  l.samples = l.colours + l.alpha;

  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_key = nullptr;
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_key);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp plte = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &plte, &n);
    job->palette_size = n;
    l.palette.resize(n > 0 ? (size_t)n : 1, palette_entry{0, 0, 0, 255});
    for (int i = 0; i < n; i++)
      l.palette[i] = {plte[i].red, plte[i].green, plte[i].blue,
                      (uint16_t)(trans_alpha && i < trans_count ? trans_alpha[i] : 255)};
  } else if (trans_key && !l.alpha) {
    l.has_key = true;
    if (l.colours == 1)
      l.key[0] = trans_key->gray;
    else
      l.key[0] = trans_key->red, l.key[1] = trans_key->green, l.key[2] = trans_key->blue;
  }
}

// A pixel of a palette picture's row of count pixels that names no entry
// of the palette is a format error, not black: the picture is damaged.
void check_indices(png_job *job, const unsigned char *row, int count) {
  const raster_layout &l = job->layout;
  if (l.palette.empty()) return;
  const unsigned n = (unsigned)job->palette_size;
  for (int x = 0; x < count; x++)
    if (l.sample(row, x) >= n) png_error(job->png, "palette index out of range");
}

// The whole read, inside the setjmp frame: 0, 1 (cut short after a row
// arrived), -1 or -2.
int png_run(png_job *job) {
  if (setjmp(png_jmpbuf(job->png))) return job->truncated && job->delivered ? 1 : -2;
  png_structp png = job->png;
  png_set_read_fn(png, job, on_read);
  // Pixel data are asked for in small pieces, so that a file cut short
  // loses only the piece it ends in.
  png_set_compression_buffer_size(png, IDAT_PIECE);
  png_set_sig_bytes(png, 8);
  png_read_info(png, job->info);
  describe(job);
  png_read_update_info(png, job->info);
  const size_t rowbytes = png_get_rowbytes(png, job->info);
  const int w = job->layout.width, h = job->layout.height;
  if (job->target->begin(job->layout) || !job->pixels.resize(rowbytes))
    png_error(png, "image too large to hold");
  unsigned char *p = job->pixels.data();
  if (png_get_interlace_type(png, job->info) == PNG_INTERLACE_NONE) {
    for (int y = 0; y < h; y++) {
      png_read_row(png, p, nullptr);
      check_indices(job, p, w);
      job->target->row(y, p);
      job->delivered = true;
    }
  } else {
    // Without libpng's interlace handling the rows of the seven passes
    // arrive one pass after the other, each as wide as its pass; passes
    // without pixels are skipped.
    for (int pass = 0; pass < 7; pass++) {
      const int cols = (int)PNG_PASS_COLS((png_uint_32)w, pass);
      const int rows = (int)PNG_PASS_ROWS((png_uint_32)h, pass);
      if (cols == 0 || rows == 0) continue;
      for (int r = 0; r < rows; r++) {
        png_read_row(png, p, nullptr);
        check_indices(job, p, cols);
        job->target->pixels(PNG_PASS_START_COL(pass),
                            PNG_PASS_START_ROW(pass) + r * PNG_PASS_ROW_OFFSET(pass),
                            PNG_PASS_COL_OFFSET(pass), 0, cols, p);
        job->delivered = true;
      }
    }
  }
  png_read_end(png, nullptr);
  return 0;
}

} // namespace

int png_decode(FILE *f, row_target &target, read_context_s &rc) {
  static const unsigned char rest[6] = {'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char sig[6];
  if (std::fread(sig, 1, 6, f) != 6 || std::memcmp(sig, rest, 6) != 0) return -4;
  png_job job(f, &target, &rc);
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (job.png) job.info = png_create_info_struct(job.png);
  if (!job.info) {
    errno = ENOMEM;
    return -1;
  }
  int r = png_run(&job);
  if (r == -2) rc.error = job.error;
  return r;
}

} // namespace raster_detail
