// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "backend_dxf.h"
#include "backend_eps.h"
#include "backend_geojson.h"
#include "backend_pdf.h"
#include "backend_pgm.h"
#include "backend_svg.h"
#include "backend_xfig.h"
#include "bitmap_io.h"
#include "cli.h"
#include "geometry.h"
#include "main.h"
#include "options.h"

info_t info;

// The order is the order of the backend list; lookup takes the first match.
const backend_t backend[] = {
    {"svg", ".svg", 0, 0, 0, nullptr, page_svg, nullptr, 1},
    {"pdf", ".pdf", 0, 0, 1, init_pdf, page_pdf, term_pdf, 1},
    {"pdfpage", ".pdf", 1, 0, 1, init_pdf, page_pdfpage, term_pdf, 1},
    {"eps", ".eps", 0, 0, 0, nullptr, page_eps, nullptr, 1},
    {"postscript", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1},
    {"ps", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1},
    {"dxf", ".dxf", 0, 1, 0, nullptr, page_dxf, nullptr, 1},
    {"geojson", ".json", 0, 1, 0, nullptr, page_geojson, nullptr, 1},
    {"pgm", ".pgm", 0, 1, 1, nullptr, page_pgm, nullptr, 1},
    {"gimppath", ".svg", 0, 1, 0, nullptr, page_gimp, nullptr, 1},
    {"xfig", ".fig", 1, 0, 0, nullptr, page_xfig, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0},
};

namespace {

void backend_init(const backend_t *b, FILE *fout, const char *outfile) {
  if (b->init_f && b->init_f(fout)) fatal_errno(nullptr);
  cli_check_output(fout, outfile);
}

void backend_term(const backend_t *b, FILE *fout, const char *outfile) {
  if (b->term_f && b->term_f(fout)) fatal_errno(nullptr);
  cli_check_output(fout, outfile);
}

// Every image of one input stream, traced and written as one page each; a
// backend that is not multi-page takes only the first image.
void process_file(const backend_t *b, FILE *fin, FILE *fout, const char *infile,
                  const char *outfile) {
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm = nullptr;
    int r = bm_read(fin, info.blacklevel, &bm);
    if (!cli_reader_result(r, count, infile, bm_read_error)) return;

    if (info.progress) {
      if (info.progress_bar->init(&info.param->progress, infile, count)) fatal_errno(nullptr);
    } else {
      info.param->progress.callback = nullptr;
    }

    if (info.invert) bm_negate(bm);

    lumaric_state_t *st = lumaric_trace(info.param, bm);
    if (!st || st->status != TRACE_OK) fatal_errno(infile);

    imginfo_t imginfo{};
    imginfo.pixwidth = bm->w;
    imginfo.pixheight = bm->h;
    bm_free(bm);

    calc_dimensions(&imginfo, st->plist);

    if (b->page_f(fout, st->plist, &imginfo)) fatal_errno(outfile);
    cli_check_output(fout, outfile);

    lumaric_state_free(st);
    if (info.progress) info.progress_bar->term(&info.param->progress);

    if (r == 1 || !b->multi) return;
  }
}

// Mode A: standard input to the -o file or standard output.
void run_stdin(const backend_t *b) {
  const char *msgname = cli_output_label(info.outfile);
  FILE *fout = cli_open_output(info.outfile);
  backend_init(b, fout, msgname);
  process_file(b, stdin, fout, "stdin", msgname);
  backend_term(b, fout, msgname);
  cli_close_output(fout, msgname);
}

// Mode B: all inputs into the one -o file.
void run_one_output(const backend_t *b) {
  if (!b->multi && info.infilecount > 1)
    fatal(1, "lumaric: cannot use multiple input files with -o in %s mode\n", b->name);
  if (info.infilecount == 0) fatal(1, "lumaric: cannot use empty list of input files with -o\n");

  FILE *fout = cli_open_output(info.outfile);
  backend_init(b, fout, info.outfile);
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    FILE *fin = cli_open_input(infile);
    process_file(b, fin, fout, infile, info.outfile);
    cli_close_input(fin, infile);
  }
  backend_term(b, fout, info.outfile);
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
    backend_init(b, fout, outfile);
    process_file(b, fin, fout, infile, outfile);
    backend_term(b, fout, outfile);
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
