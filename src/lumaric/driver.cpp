// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "backends/geometry.h"
#include "cli/cli.h"
#include "lumaric/main.h"
#include "lumaric/options.h"
#include "lumaric/pages.h"
#include "raster/bitmap_io.h"

info_t info;

namespace {

void backend_init(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_init(w)) writer_failed(w, outfile, nullptr);
  cli_check_output(fout, outfile);
}

void backend_term(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_term(w)) writer_failed(w, outfile, nullptr);
  cli_check_output(fout, outfile);
}

void process_file(writer_t *w, FILE *fin, FILE *fout, const char *infile, const char *outfile) {
  trace_stream(info, w, fin, infile, outfile, [&] { cli_check_output(fout, outfile); });
}

// Mode A: standard input to the -o file or standard output.
void run_stdin(const backend_t *b) {
  const char *msgname = cli_output_label(info.outfile);
  static const char *const STDIN_ONLY[] = {nullptr};
  FILE *fout = cli_open_output(info.outfile, STDIN_ONLY, 1);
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

  FILE *fout = cli_open_output(info.outfile, info.infiles, info.infilecount);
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
    FILE *fout = cli_open_output(outfile, info.infiles, info.infilecount);
    sink_t sink(fout);
    writer_t w(b, writer_settings(&info), &sink);
    backend_init(&w, fout, outfile);
    process_file(&w, fin, fout, infile, outfile);
    backend_term(&w, fout, outfile);
    cli_close_input(fin, infile);
    cli_close_output(fout, outfile);
  }
}

// Ends the run with s when it stops it, releasing the options.
#define STOP_ON(expr)                                                                              \
  do {                                                                                             \
    status_t s_ = (expr);                                                                          \
    if (!s_.ok()) return finish(cli_report(s_));                                                   \
  } while (0)

int finish(int status) {
  std::free(info.outfile);
  info.outfile = nullptr;
  lumaric_param_free(info.param);
  info.param = nullptr;
  return status;
}

int run(int argc, char **argv) {
  int first = 0;
  STOP_ON(info_defaults(info));
  STOP_ON(dopts(info, argc, argv, &first));

  info.infiles = argv + first;
  info.infilecount = argc - first;
  // a trailing "--" names an explicit, empty list of files
  info.some_infiles =
      info.infilecount != 0 || (first > 0 && std::strcmp(argv[first - 1], "--") == 0);

  const backend_t *b = info.backend;
  STOP_ON(options_finish(info));

  if (!info.some_infiles)
    run_stdin(b);
  else if (info.outfile)
    run_one_output(b);
  else
    run_derived_outputs(b);
  return finish(0);
}

} // namespace

int lumaric_main(int argc, char **argv) { return cli_main(&lumaric_program, argc, argv, run); }
