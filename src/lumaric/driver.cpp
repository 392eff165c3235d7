// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bitmap_io.h"
#include "cli.h"
#include "colour_io.h"
#include "geometry.h"
#include "main.h"
#include "options.h"

info_t info;

namespace {

// A failing writer: its own message when it has one, else the system's
// error text, named or not.
[[noreturn]] void writer_failed(const writer_t *w, const char *name) {
  if (!w->message.empty()) fatal(2, "%s", w->message.c_str());
  fatal_errno(name);
}

void backend_init(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_init(w)) writer_failed(w, nullptr);
  cli_check_output(fout, outfile);
}

void backend_term(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_term(w)) writer_failed(w, nullptr);
  cli_check_output(fout, outfile);
}

bool colour_mode() { return info.colors > 0 || info.npalette > 0; }

// The colour layers of an image, traced on the machine's threads.
lumaric_layers_t *trace_layers(rgb_image_t &img, const char *infile) {
  if (info.invert)
    for (uint8_t &v : img.pix) v = (uint8_t)(255 - v);
  lumaric_colour_param_t cp;
  lumaric_colour_param_init(&cp);
  cp.colors = info.colors > 0 ? info.colors : cp.colors;
  cp.npalette = info.npalette;
  cp.palette = info.palette;
  cp.region_colors = info.region_colors;
  // XFig has no holes: its writer paints regions that do not overlap.
  cp.cutout = info.cutout || std::strcmp(info.backend->name, "xfig") == 0;
  unsigned hw = std::thread::hardware_concurrency();
  cp.threads = hw == 0 ? 1 : hw > 8 ? 8 : (int)hw;
  lumaric_layers_t *layers = lumaric_trace_colour(info.param, &cp, img.pix.data(), img.w, img.h,
                                                  (ptrdiff_t)img.w * img.channels, img.channels);
  if (!layers) fatal_errno(infile);
  return layers;
}

// The page geometry of colour layers: --tight measures all of them, so
// their lists are chained for the measurement.
void layer_dimensions(imginfo_t *imginfo, const lumaric_layers_t *layers) {
  std::vector<lumaric_path_t *> last;
  lumaric_path_t *head = nullptr, *tail = nullptr;
  for (int k = 0; k < layers->n; k++) {
    lumaric_path_t *p = layers->layer[k].plist;
    if (!p) continue;
    if (tail)
      tail->next = p;
    else
      head = p;
    while (p->next) p = p->next;
    tail = p;
    last.push_back(p);
  }
  calc_dimensions(&info, imginfo, head);
  for (lumaric_path_t *p : last) p->next = nullptr;
}

// Every image of one input stream, traced and written as one page each; a
// backend that is not multi-page takes only the first image.
void process_file(writer_t *w, FILE *fin, FILE *fout, const char *infile, const char *outfile) {
  cli_reading(infile);
  const bool colour = colour_mode();
  for (int count = 0;; count++) {
    lumaric_bitmap_t *bm = nullptr;
    rgb_image_t img;
    int r = colour ? rgb_read(fin, &img, info.background)
                   : bm_read(fin, info.blacklevel, &bm, info.background);
    if (!cli_reader_result(r, count, infile, colour ? rgb_read_error : bm_read_error)) return;

    if (info.progress) {
      if (info.progress_bar->init(&info.param->progress, infile, count)) fatal_errno(nullptr);
    } else {
      info.param->progress.callback = nullptr;
    }

    imginfo_t imginfo{};
    lumaric_state_t *st = nullptr;
    lumaric_layers_t *layers = nullptr;
    if (colour) {
      layers = trace_layers(img, infile);
      imginfo.pixwidth = img.w;
      imginfo.pixheight = img.h;
      imginfo.layers = layers;
      layer_dimensions(&imginfo, layers);
    } else {
      if (info.invert) bm_negate(bm);
      st = lumaric_trace(info.param, bm);
      if (!st || st->status != TRACE_OK) fatal_errno(infile);
      imginfo.pixwidth = bm->w;
      imginfo.pixheight = bm->h;
      bm_free(bm);
      calc_dimensions(&info, &imginfo, st->plist);
    }

    if (writer_page(w, st ? st->plist : nullptr, &imginfo)) writer_failed(w, outfile);
    cli_check_output(fout, outfile);

    if (st) lumaric_state_free(st);
    lumaric_layers_free(layers);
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
  if (colour_mode()) {
    if (std::strcmp(b->name, "gimppath") == 0)
      fatal(1, "lumaric: the gimppath backend holds one path without colour; it cannot be "
               "used with --colors or --palette\n");
    info.opaque = 0; // the layers carry their own colours
  }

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
