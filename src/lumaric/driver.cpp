// Purpose: the tracer's driver: the backend table, the three modes of
// choosing inputs and outputs, and the per-file loop that reads, traces and
// writes every image.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/cli.h"
#include "common/parallel.h"
#include "lumaric/geometry.h"
#include "lumaric/main.h"
#include "lumaric/options.h"
#include "lumaric/pages.h"
#include "raster/bitmap_io.h"

namespace {

const cli_messages_t messages = {&lumaric_program};

status_t backend_init(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_init(w)) return writer_failed(w, outfile, nullptr);
  return cli_check_output(&lumaric_program, fout, outfile);
}

status_t backend_term(writer_t *w, FILE *fout, const char *outfile) {
  if (writer_term(w)) return writer_failed(w, outfile, nullptr);
  return cli_check_output(&lumaric_program, fout, outfile);
}

status_t process_file(const info_t &info, const cli_messages_t &m, writer_t *w, FILE *fin,
                      FILE *fout, const char *infile, const char *outfile) {
  return trace_stream(info, m, w, fin, infile, outfile,
                      [&] { return cli_check_output(&lumaric_program, fout, outfile); });
}

// Mode A: standard input to the -o file or standard output.
status_t run_stdin(const info_t &info, const backend_t *b) {
  const char *msgname = cli_output_label(info.outfile);
  static const char *const STDIN_ONLY[] = {nullptr};
  FILE *fout;
  STATUS_TRY(cli_open_output(&lumaric_program, info.outfile, STDIN_ONLY, 1, &fout));
  {
    // the writer and its buffer end before the stream is closed
    sink_t sink(fout);
    writer_t w(b, writer_settings(&info), &sink);
    STATUS_TRY(backend_init(&w, fout, msgname));
    STATUS_TRY(process_file(info, messages, &w, stdin, fout, "stdin", msgname));
    STATUS_TRY(backend_term(&w, fout, msgname));
  }
  return cli_close_output(&lumaric_program, fout, msgname);
}

// Mode B: all inputs into the one -o file.
status_t run_one_output(const info_t &info, const backend_t *b) {
  if (!b->multi && info.infilecount > 1)
    return status_fail(STATUS_USAGE,
                       "lumaric: cannot use multiple input files with -o in %s mode\n", b->name);
  if (info.infilecount == 0)
    return status_fail(STATUS_USAGE, "lumaric: cannot use empty list of input files with -o\n");

  FILE *fout;
  STATUS_TRY(
      cli_open_output(&lumaric_program, info.outfile, info.infiles, info.infilecount, &fout));
  {
    // the writer and its buffer end before the stream is closed
    sink_t sink(fout);
    writer_t w(b, writer_settings(&info), &sink);
    STATUS_TRY(backend_init(&w, fout, info.outfile));
    // the files' pages in one window, which an input that cannot be opened
    // lets write first
    const std::function<status_t()> check = [&] {
      return cli_check_output(&lumaric_program, fout, info.outfile);
    };
    output_pages pages(info, messages, &w, info.outfile, check);
    for (int i = 0; i < info.infilecount; i++) {
      const char *infile = info.infiles[i];
      FILE *fin;
      status_t opened = cli_open_input(&lumaric_program, infile, &fin);
      if (!opened.ok()) {
        STATUS_TRY(pages.finish());
        return opened;
      }
      status_t s = pages.add_stream(fin, infile);
      cli_close_input(fin, infile);
      STATUS_TRY(s);
    }
    STATUS_TRY(pages.finish());
    STATUS_TRY(backend_term(&w, fout, info.outfile));
  }
  return cli_close_output(&lumaric_program, fout, info.outfile);
}

// Mode C: one derived output file per input, or with the batch options
// under an output folder, skipping those up to date, going on past a
// failed input.  Without a progress display, as many files as there are
// threads are traced side by side, each with its share of the threads.
status_t run_derived_outputs(const info_t &info, const backend_t *b) {
  batch_run batch(&lumaric_program, info.batch, info.infilecount);
  std::vector<std::string> outnames;
  for (int i = 0; i < info.infilecount; i++)
    outnames.push_back(batch.output_name(info.infiles[i], b->ext));
  const int threads = thread_count(info.param->threads);
  const int files = batch.side_by_side(info.progress ? 1 : std::min(threads, info.infilecount),
                                       outnames, info.infiles, info.infilecount);
  const int share = files > 1 ? std::max(1, threads / files) : info.param->threads;
#ifdef M_ARENA_MAX
  // Files side by side allocate on threads of their own, none releasing
  // what another allocated: an arena for each spares them the waiting for
  // the four arenas' locks (a third of the run's time, 15 files at once).
  if (files > 4) mallopt(M_ARENA_MAX, files);
#endif
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    const std::string &outname = outnames[i];
    if (batch.up_to_date(infile, outname)) continue;
    if (info.progress && info.batch.given()) batch.announce(i, infile);
    auto convert = [&info, b, share, infile, outname](FILE *fin, FILE *fout,
                                                      const cli_messages_t &m) -> status_t {
      lumaric_param_t param = *info.param;
      param.threads = share;
      info_t o = info;
      o.param = &param;
      const char *outfile = outname.c_str();
      sink_t sink(fout);
      writer_t w(b, writer_settings(&o), &sink);
      STATUS_TRY(backend_init(&w, fout, outfile));
      STATUS_TRY(process_file(o, m, &w, fin, fout, infile, outfile));
      return backend_term(&w, fout, outfile);
    };
    STATUS_TRY(
        batch.run(infile, outname, outname.c_str(), info.infiles, info.infilecount, convert));
  }
  return batch.finish();
}

// Ends the run with the status of expr when it does not succeed.
#define STOP_ON(expr)                                                                              \
  do {                                                                                             \
    status_t s_ = (expr);                                                                          \
    if (!s_.ok()) return cli_report(&lumaric_program, s_);                                         \
  } while (0)

// The options record of a run, released however the run ends.
struct run_info {
  info_t info;
  run_info() = default;
  run_info(const run_info &) = delete;
  run_info &operator=(const run_info &) = delete;
  std::deque<std::string> spelled; // arguments spelled out, which options point into
  ~run_info() {
    std::free(info.outfile);
    lumaric_param_free(info.param);
  }
};

int run(int argc, char **argv) {
  run_info held;
  info_t &info = held.info;
  int first = 0;
  STOP_ON(info_defaults(info));
  STOP_ON(dopts(info, argc, argv, &first, held.spelled));

  // the file arguments, then the names of --files-from
  std::vector<std::string> names;
  std::vector<char *> infiles;
  STOP_ON(batch_inputs(info.batch, "lumaric", argv + first, argc - first, &names));
  for (std::string &n : names) infiles.push_back(n.data());
  info.infiles = infiles.data();
  info.infilecount = (int)infiles.size();
  // a trailing "--" names an explicit, empty list of files, as a list file
  // does
  info.some_infiles = info.infilecount != 0 || !info.batch.files_from.empty() ||
                      (first > 0 && std::strcmp(argv[first - 1], "--") == 0);

  const backend_t *b = info.backend;
  STOP_ON(options_finish(info));

  if (info.outfile && info.some_infiles) STOP_ON(batch_one_output(info.batch, "lumaric"));
  // the threads start while the first image is read
  prepare_workers(thread_count(info.param->threads));
  // one output, or one input: its last page is the run's, which the exit
  // follows
  info.exit_follows = !info.some_infiles || info.outfile || info.infilecount == 1;
  if (!info.some_infiles)
    STOP_ON(run_stdin(info, b));
  else if (info.outfile)
    STOP_ON(run_one_output(info, b));
  else
    STOP_ON(run_derived_outputs(info, b));
  return 0;
}

} // namespace

int lumaric_main(int argc, char **argv) { return cli_main(&lumaric_program, argc, argv, run); }

void lumaric_allocator_setup() {
#ifdef M_ARENA_MAX
  // Fitting threads allocate the curves while the boundary points they
  // release go back to the arena of the thread that traced them; with an
  // arena per thread that memory is never reused and the peak grows with
  // the thread count.  Four shared arenas keep it within a few per cent of
  // a single thread's, and spare many threads most of the waiting for the
  // arenas' locks that two would cost (a fifth of a 300 dpi page's time on
  // 15 threads).  Eight would spare a 1200 dpi page a tenth of its time on
  // 15 threads, but a 20-page PDF would peak a third higher.
  mallopt(M_ARENA_MAX, 4);
#endif
}
