// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bitmap_io.h"
#include "geometry.h"
#include "main.h"
#include "options.h"
#include "platform.h"

info_t info;

namespace {

// A run-time failure with the system's error text, named or not.
[[noreturn]] void fatal_errno(const char *name) {
  const char *msg = std::strerror(errno);
  if (name) fatal(2, "lumaric: %s: %s\n", name, msg);
  fatal(2, "lumaric: %s\n", msg);
}

bool is_std_name(const char *name) { return !name || std::strcmp(name, "-") == 0; }

// An absent name or "-" is the standard stream.
FILE *my_fopen_read(const char *name) { return is_std_name(name) ? stdin : std::fopen(name, "rb"); }

FILE *my_fopen_write(const char *name) {
  return is_std_name(name) ? stdout : std::fopen(name, "wb");
}

// Close a stream unless it is a standard one, which is only flushed.
// Non-zero when anything written to it was lost.
int my_fclose(FILE *f, const char *name) {
  if (is_std_name(name)) return std::fflush(f) != 0 || std::ferror(f);
  int err = std::ferror(f);
  return (std::fclose(f) != 0 || err) ? 1 : 0;
}

// A write error on the output ends the run: a full disk or a closed pipe
// must not pass for success.
[[noreturn]] void output_failed(const char *outfile) {
  if (errno == 0) errno = EIO;
  fatal_errno(outfile);
}

void check_output(FILE *fout, const char *outfile) {
  if (std::ferror(fout)) output_failed(outfile);
}

void close_output(FILE *fout, const char *outfile, const char *msgname) {
  errno = 0;
  if (my_fclose(fout, outfile)) output_failed(msgname);
}

FILE *open_output(const char *outfile, const char *msgname) {
  FILE *f = my_fopen_write(outfile);
  if (!f) fatal_errno(msgname);
  return f;
}

// A failing writer: its own message when it has one, else the system's
// error text, named or not.
[[noreturn]] void writer_failed(const writer_t *w, const char *name) {
  if (!w->message.empty()) fatal(2, "%s", w->message.c_str());
  fatal_errno(name);
}

void backend_init(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_init(w)) writer_failed(w, nullptr);
  check_output(fout, outfile);
}

void backend_term(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_term(w)) writer_failed(w, nullptr);
  check_output(fout, outfile);
}

// Every image of one input stream, traced and written as one page each; a
// backend that is not multi-page takes only the first image.
void process_file(writer_t *w, FILE *fin, FILE *fout, const char *infile, const char *outfile) {
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm = nullptr;
    int r = bm_read(fin, info.blacklevel, &bm);
    switch (r) {
    case 0:
      break;
    case 1:
      std::fprintf(stderr, "lumaric: warning: %s: premature end of file\n", infile);
      break;
    case -1:
      fatal_errno(infile);
    case -2:
      fatal(2, "lumaric: %s: file format error: %s\n", infile, bm_read_error ? bm_read_error : "");
    case -3:
      if (count == 0) fatal(2, "lumaric: %s: empty file\n", infile);
      return;
    case -4:
      if (count == 0)
        fatal(2,
              "lumaric: %s: file format not recognized\n"
              "Possible input file formats are: pnm (pbm, pgm, ppm), bmp.\n",
              infile);
      std::fprintf(stderr, "lumaric: %s: warning: junk at end of file\n", infile);
      return;
    default:
      fatal(2, "lumaric: %s: file format error: unexpected reader result\n", infile);
    }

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

    calc_dimensions(&info, &imginfo, st->plist);

    if (writer_page(w, st->plist, &imginfo)) writer_failed(w, outfile);
    check_output(fout, outfile);

    lumaric_state_free(st);
    if (info.progress) info.progress_bar->term(&info.param->progress);

    if (r == 1 || !w->backend->multi) return;
  }
}

// Output name of an input: its suffix (the last "." of the last path
// component) replaced by the backend's; "-out" is appended instead when
// that would not change the name.  "-" stays standard output.
std::string derive_outfile(const char *infile, const char *ext) {
  std::string in = infile;
  if (in == "-") return in;
  std::string out = in;
  size_t slash = out.rfind('/');
  size_t dot = out.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) out.erase(dot);
  out += ext;
  if (out == in) out = in + "-out";
  return out;
}

// Mode A: standard input to the -o file or standard output.
void run_stdin(const backend_t *b) {
  const char *msgname = info.outfile ? info.outfile : "stdout";
  FILE *fout = open_output(info.outfile, msgname);
  sink_t sink(fout);
  writer_t w(b, writer_settings(&info), &sink);
  backend_init(&w, fout, msgname);
  process_file(&w, stdin, fout, "stdin", msgname);
  backend_term(&w, fout, msgname);
  close_output(fout, info.outfile, msgname);
}

// Mode B: all inputs into the one -o file.
void run_one_output(const backend_t *b) {
  if (!b->multi && info.infilecount > 1)
    fatal(1, "lumaric: cannot use multiple input files with -o in %s mode\n", b->name);
  if (info.infilecount == 0) fatal(1, "lumaric: cannot use empty list of input files with -o\n");

  FILE *fout = open_output(info.outfile, info.outfile);
  sink_t sink(fout);
  writer_t w(b, writer_settings(&info), &sink);
  backend_init(&w, fout, info.outfile);
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    FILE *fin = my_fopen_read(infile);
    if (!fin) fatal_errno(infile);
    process_file(&w, fin, fout, infile, info.outfile);
    my_fclose(fin, infile);
  }
  backend_term(&w, fout, info.outfile);
  close_output(fout, info.outfile, info.outfile);
}

// Mode C: one derived output file per input.
void run_derived_outputs(const backend_t *b) {
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    std::string outname = derive_outfile(infile, b->ext);
    const char *outfile = outname.c_str();
    FILE *fin = my_fopen_read(infile);
    if (!fin) fatal_errno(infile);
    FILE *fout = open_output(outfile, outfile);
    sink_t sink(fout);
    writer_t w(b, writer_settings(&info), &sink);
    backend_init(&w, fout, outfile);
    process_file(&w, fin, fout, infile, outfile);
    backend_term(&w, fout, outfile);
    my_fclose(fin, infile);
    close_output(fout, outfile, outfile);
  }
}

int run(int argc, char **argv) {
  platform_init();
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
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    fatal_errno(nullptr);
  }
}
