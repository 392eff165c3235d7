// Purpose: the JPEG reader, on libjpeg: grey, YCbCr (delivered as RGB),
// CMYK and YCCK (Adobe's inverted CMYK too), baseline and progressive.
#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include "raster/raster_formats.h"

namespace raster_detail {

namespace {

constexpr size_t CHUNK = 4096;

// Everything one read touches.  It lives in jpeg_decode; jpeg_run, which
// holds the setjmp frame, owns no object with a destructor, so the
// library's longjmp skips nothing that needs releasing.
struct jpeg_job {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  std::jmp_buf jump;
  bool created = false;
  FILE *f;
  row_target *target;
  read_context_s *rc;
  size_t chunk; // bytes asked of the stream at a time
  unsigned char input[CHUNK];
  raster_layout layout;
  byte_block samples;     // one row as the library delivers it
  bool truncated = false; // the stream ended inside the picture
  int rows = 0;           // rows handed over
  char error[256] = "";

  jpeg_job(FILE *file, row_target *t, read_context_s *c) : f(file), target(t), rc(c) {}
  ~jpeg_job() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  jpeg_job(const jpeg_job &) = delete;
  jpeg_job &operator=(const jpeg_job &) = delete;
};

jpeg_job *job_of(j_common_ptr cinfo) { return static_cast<jpeg_job *>(cinfo->client_data); }

// A picture whose coefficients do not fit the memory budget asks for a
// backing store, which this build has not: it is too large to hold.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
    std::snprintf(text, sizeof text, "image too large to hold");
  else
    cinfo->err->format_message(cinfo, text);
  jpeg_job *job = job_of(cinfo);
  format_error(job->error, "jpeg", text);
  std::longjmp(job->jump, 1);
}

// The first warning of a picture is told; later ones are only counted, as
// they mostly repeat the first.  Pixel data that ends before the picture
// does (a cut file, a height that lies) is an error, not a grey filling.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) on_error(cinfo);
  if (cinfo->err->num_warnings++ == 0) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    warn(*job_of(cinfo)->rc, "jpeg", text);
  }
}

void on_init(j_decompress_ptr) {}

// The end of the stream inside the picture ends the read (no fake end
// marker, which would fill the rest with grey): the rows decoded so far
// are what arrived.
boolean on_fill(j_decompress_ptr cinfo) {
  jpeg_job *job = job_of(reinterpret_cast<j_common_ptr>(cinfo));
  size_t n = std::fread(job->input, 1, job->chunk, job->f);
  if (n == 0) {
    job->truncated = true;
    ERREXIT(cinfo, JERR_INPUT_EOF);
  }
  job->src.next_input_byte = job->input;
  job->src.bytes_in_buffer = n;
  return TRUE;
}

void on_skip(j_decompress_ptr cinfo, long n) {
  jpeg_source_mgr *src = cinfo->src;
  while (n > (long)src->bytes_in_buffer) {
    n -= (long)src->bytes_in_buffer;
    on_fill(cinfo);
  }
  if (n > 0) {
    src->next_input_byte += n;
    src->bytes_in_buffer -= (size_t)n;
  }
}

void on_term(j_decompress_ptr) {}

[[noreturn]] void fail(jpeg_job *job, const char *text) {
  format_error(job->error, "jpeg", text);
  std::longjmp(job->jump, 1);
}

// The whole read, inside the setjmp frame: 0, 1 (cut short after a row
// arrived), -1 or -2.  The size is known, and refused or taken, before the
// library allocates anything in proportion to it (the coefficients of a
// progressive picture), and the library keeps within the memory budget.
int jpeg_run(jpeg_job *job) {
  if (setjmp(job->jump)) return job->truncated && job->rows > 0 ? 1 : -2;
  j_decompress_ptr cinfo = &job->cinfo;
  jpeg_create_decompress(cinfo);
  job->created = true;
  job->input[0] = 0xff;
  job->input[1] = 0xd8;
  job->src = {job->input, 2, on_init, on_fill, on_skip, jpeg_resync_to_restart, on_term};
  cinfo->src = &job->src;
  jpeg_read_header(cinfo, TRUE);
  const int n = cinfo->num_components;
  cinfo->out_color_space = n == 1 ? JCS_GRAYSCALE : n == 4 ? JCS_CMYK : JCS_RGB;
  if (job->rc->max_memory > 0) cinfo->mem->max_memory_to_use = (long)job->rc->max_memory;
  jpeg_calc_output_dimensions(cinfo);
  raster_layout &l = job->layout;
  l.width = (int)cinfo->output_width;
  l.height = (int)cinfo->output_height;
  l.colours = l.samples = cinfo->output_components;
  // Adobe's files store CMYK inverted: 255 is no ink.
  l.inverted_ink = cinfo->saw_Adobe_marker;
  if (job->target->begin(l) || !job->samples.resize((size_t)l.width * (size_t)l.samples))
    fail(job, "image too large to hold");
  jpeg_start_decompress(cinfo);
  JSAMPROW row = job->samples.data();
  for (int y = 0; cinfo->output_scanline < cinfo->output_height; y++) {
    jpeg_read_scanlines(cinfo, &row, 1);
    job->target->row(y, row);
    job->rows = y + 1;
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

} // namespace

int jpeg_decode(FILE *f, row_target &target, read_context_s &rc) {
  jpeg_job job(f, &target, &rc);
  // A stream that can seek is read in chunks and set back to the end of
  // the picture afterwards; a pipe is read a byte at a time, so that
  // nothing after the picture is taken from it.
  job.chunk = std::ftell(f) >= 0 ? CHUNK : 1;
  jpeg_decompress_struct *cinfo = &job.cinfo;
  cinfo->err = jpeg_std_error(&job.err);
  job.err.error_exit = on_error;
  job.err.emit_message = on_message;
  cinfo->client_data = &job;
  int r = jpeg_run(&job);
  if (r == -2) rc.error = job.error;
  if (r == 0 && job.src.bytes_in_buffer > 0)
    std::fseek(f, -(long)job.src.bytes_in_buffer, SEEK_CUR);
  return r;
}

} // namespace raster_detail
