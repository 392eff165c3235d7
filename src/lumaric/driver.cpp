// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "backend_pgm.h"
#include "bitmap_io.h"
#include "cli.h"
#include "geometry.h"
#include "main.h"
#include "options.h"
#include "read_limits.h"
#include "trace.h"

info_t info;

namespace {

// A failing writer: a page or file its format cannot hold, reported with
// the output's name; its own message when it has one; else the system's
// error text, named by errname or not.
[[noreturn]] void writer_failed(const writer_t *w, const char *outfile, const char *errname) {
  if (w->refusal) fatal(2, "lumaric: %s: %s\n", outfile, w->refusal);
  if (!w->message.empty()) fatal(2, "%s", w->message.c_str());
  fatal_errno(errname);
}

void backend_init(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_init(w)) writer_failed(w, outfile, nullptr);
  cli_check_output(fout, outfile);
}

void backend_term(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_term(w)) writer_failed(w, outfile, nullptr);
  cli_check_output(fout, outfile);
}

// What a page holds, released also when an error ends the run from inside.
struct bitmap_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};
struct state_deleter {
  void operator()(lumaric_state_t *st) const { lumaric_state_free(st); }
};

// Every image of one input stream, traced and written as one page each; a
// backend that is not multi-page takes only the first image.
void process_file(writer_t *w, FILE *fin, FILE *fout, const char *infile, const char *outfile) {
  cli_reading(infile);
  for (int count = 0;; count++) {
    lumaric_bitmap_t *read = nullptr;
    int r = bm_read(fin, info.blacklevel, &read, info.background);
    std::unique_ptr<lumaric_bitmap_t, bitmap_deleter> bm(read);
    if (!cli_reader_result(r, count, infile, bm_read_error)) return;

    if (info.progress) {
      if (info.progress_bar->init(&info.param->progress, infile, count)) fatal_errno(nullptr);
    } else {
      info.param->progress.callback = nullptr;
    }

    // An image whose data ended before its first pixel is white: it has no
    // paths, and none of its claimed rows is walked to find that out.  Of
    // such an image, and of one without pixels, the pgm backend would write a
    // canvas of the claimed size holding nothing: it is refused.
    const bool nodata = r == 1 && image_read_nodata;
    if (w->backend->page_f == page_pgm && (nodata || bm->w == 0 || bm->h == 0))
      fatal(2, "lumaric: %s: no pixel data for a pgm page\n", infile);
    if (info.invert) bm_negate(bm.get());

    lumaric_bitmap_t none{0, 0, 0, nullptr};
    // the debug drawings read the fitting data that is otherwise released
    std::unique_ptr<lumaric_state_t, state_deleter> st(
        trace_bitmap(info.param, nodata && !info.invert ? &none : bm.get(), info.debug != 0));
    if (!st || st->status != TRACE_OK) fatal_errno(infile);

    imginfo_t imginfo{};
    imginfo.pixwidth = bm->w;
    imginfo.pixheight = bm->h;
    bm.reset();

    calc_dimensions(&info, &imginfo, st->plist);

    if (writer_page(w, st->plist, &imginfo)) writer_failed(w, outfile, outfile);
    cli_check_output(fout, outfile);

    st.reset();
    if (info.progress) info.progress_bar->term(&info.param->progress);

    if (r == 1 || !w->backend->multi) return;
  }
}

// Mode A: standard input to the -o file or standard output.
void run_stdin(const backend_t *b) {
  const char *msgname = cli_output_label(info.outfile);
  FILE *fout = cli_open_output(info.outfile);
  sink_t sink(fout);
  writer_t w(b, writer_settings(&info), &sink);
  backend_init(&w, fout, msgname);
  process_file(&w, stdin, fout, "stdin", msgname);
  backend_term(&w, fout, msgname);
  cli_close_output(fout, msgname);
}

// Mode B: all inputs into the one -o file.
void run_one_output(const backend_t *b) {
  if (!b->multi && info.infilecount > 1)
    fatal(1, "lumaric: cannot use multiple input files with -o in %s mode\n", b->name);
  if (info.infilecount == 0) fatal(1, "lumaric: cannot use empty list of input files with -o\n");

  FILE *fout = cli_open_output(info.outfile);
  sink_t sink(fout);
  writer_t w(b, writer_settings(&info), &sink);
  backend_init(&w, fout, info.outfile);
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    FILE *fin = cli_open_input(infile);
    process_file(&w, fin, fout, infile, info.outfile);
    cli_close_input(fin, infile);
  }
  backend_term(&w, fout, info.outfile);
  cli_close_output(fout, info.outfile);
}

// Mode C: one derived output file per input.
void run_derived_outputs(const backend_t *b) {
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    std::string outname = derive_outname(infile, b->ext);
    const char *outfile = outname.c_str();
    FILE *fin = cli_open_input(infile);
    FILE *fout = cli_open_output(outfile);
    sink_t sink(fout);
    writer_t w(b, writer_settings(&info), &sink);
    backend_init(&w, fout, outfile);
    process_file(&w, fin, fout, infile, outfile);
    backend_term(&w, fout, outfile);
    cli_close_input(fin, infile);
    cli_close_output(fout, outfile);
  }
}

int run(int argc, char **argv) {
  info_defaults();
  int first = dopts(argc, argv);

  info.infiles = argv + first;
  info.infilecount = argc - first;
  // a trailing "--" names an explicit, empty list of files
  info.some_infiles =
      info.infilecount != 0 || (first > 0 && std::strcmp(argv[first - 1], "--") == 0);

  const backend_t *b = info.backend;
  if (!b->opticurve) info.param->opticurve = 0;

  if (!info.some_infiles)
    run_stdin(b);
  else if (info.outfile)
    run_one_output(b);
  else
    run_derived_outputs(b);

  std::free(info.outfile);
  info.outfile = nullptr;
  lumaric_param_free(info.param);
  info.param = nullptr;
  return 0;
}

} // namespace

int lumaric_main(int argc, char **argv) {
  static const cli_program_t program = {"lumaric", true};
  return cli_main(&program, argc, argv, run);
}
