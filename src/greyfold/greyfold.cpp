// Purpose: the preprocessor greyfold: command line, input and output
// choice, and the per-file loop that reads greymaps, runs the pipeline and
// writes PBM or PGM images.
#include "greyfold/greyfold.h"

#include <getopt.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/cli.h"
#include "common/parallel.h"
#include "greyfold/pipeline.h"
#include "license_text.h"
#include "raster/bitmap_io.h"
#include "raster/greymap.h"

namespace greyfold {

namespace {

// Turns a command line into one settings record and passes every image of the inputs through the
// filter pipeline to a PBM or PGM output. greyfold_main hands run to cli_main; run lets
// parse_options fill the info_t and then passes it to run_files. From there the inputs either
// share one output through run_one_output or get one derived output each through the batch runner,
// and both ways end in process_file, which loops over the images of one stream. Failures travel
// back up as status_t values, and run turns the final one into the exit code.
const cli_program_t program = {"greyfold", false};

// The default values quoted in this text are plain words, not read from info_t, so a changed
// default has to be changed here as well.
std::string usage_text() {
  std::string text = "greyfold " LUMARIC_VERSION ". Prepares grey and colour images for tracing.\n";
  static const char *const lines[] = {
      "Usage: greyfold [options] [file...]\n",
      "Options:\n",
      " -h, --help           - print this help message and exit\n",
      " -v, --version        - print version info and exit\n",
      " -l, --license        - print license info and exit\n",
      " -o, --output <file>  - output to file\n",
      " -x, --nodefaults     - turn off default options\n",
      "Batch runs:\n",
      " --files-from <file>  - read input names from file, one a line (-: standard input)\n",
      " --null               - names in --files-from end in NUL (find's print0)\n",
      " --output-dir <dir>   - write the outputs under dir, mirroring the inputs' paths\n",
      " --keep-going         - go on after a failed input, with a summary at the end\n",
      " --update             - skip inputs whose output is newer than the input\n",
      "Inversion:\n",
      " -i, --invert         - invert the input (undo 'blackboard' effect)\n",
      "Transparency:\n",
      " --background #rrggbb - color under transparent pixels (default white)\n",
      "Highpass filtering:\n",
      " -f, --filter <n>     - apply highpass filter with radius n (default 4)\n",
      " -n, --nofilter       - no highpass filtering\n",
      " -b, --blur <n>       - apply lowpass filter with radius n (default: none)\n",
      "Scaling:\n",
      " -s, --scale <n>      - scale by integer factor n (default 2)\n",
      " -1, --linear         - use linear interpolation\n",
      " -3, --cubic          - use cubic interpolation (default)\n",
      " -j, --threads <n>    - filter and scale on n threads (default 0: every core)\n",
      "Thresholding:\n",
      " -t, --threshold <n>  - set threshold for bilevel conversion (default 0.45)\n",
      " -g, --grey           - no bilevel conversion, output a greymap\n",
      "Input:\n",
      " --max-pixels <n>     - refuse images of more pixels (default 2500000000)\n",
      "\n",
      CLI_FORMATS_TEXT,
      "The default options are: -f 4 -s 2 -3 -t 0.45\n",
  };
  for (const char *l : lines) text += l;
  return text;
}

// A floating-point option argument: the whole text a finite number, not
// negative.
bool parse_nonnegative(const char *arg, double *v) {
  // The value is stored before it is checked, so *v is overwritten even when false is returned;
  // the callers stop parsing in that case and never use it.
  char *end;
  *v = std::strtod(arg, &end);
  // strtod stops at the first character it cannot use, so "0.45x" leaves end on the x and is
  // refused. It also accepts "inf" and "nan" and turns "1e999" into infinity, which is why
  // isfinite is needed beside the sign test.
  return *end == '\0' && std::isfinite(*v) && *v >= 0;
}

// The scaling factor: an integer with automatic base, > 0.  Factors beyond
// int are kept as the largest int: every non-empty image then fails to
// scale for lack of memory, as the factor itself would.
bool parse_scale(const char *arg, int *s) {
  char *end;
  // Base 0 reads the prefix as C does: "0x10" gives 16 and "010" gives 8, not 10.
  long v = std::strtol(arg, &end, 0);
  // An empty argument converts to 0 and is refused by the range test. Text too large for long
  // comes back as LONG_MAX, still positive, and is then capped like any other large factor.
  if (*end != '\0' || v <= 0) return false;
  *s = v > INT_MAX ? INT_MAX : (int)v;
  return true;
}

// The long options of release 1.16, whose abbreviations keep their meaning
// beside the newer options.
const char *const earlier_long_options[] = {
    "help",      "version",    "license", "output",     "reset",  "nodefaults", "invert",
    "filter",    "nofilter",   "blur",    "scale",      "linear", "cubic",      "grey",
    "threshold", "background", "threads", "max-pixels", nullptr};

// Options take effect in the order given, so of two that set the same field the last one wins. The
// first bad argument ends the parse. On success infiles and infilecount describe what is left of
// argv after the options; spelled must outlive every use of info, since pointers into its strings
// may be kept.
status_t parse_options(info_t &info, int argc, char **argv, std::deque<std::string> &spelled) {
  enum {
    // Being the letter itself, this value lets -x, --reset and --nodefaults all reach one case.
    OPT_RESET = 'x',
    // Options without a short letter are numbered from 300 up, beyond any character code, so they
    // cannot collide with the letters returned for short options.
    OPT_BACKGROUND = 300,
    OPT_MAX_PIXELS,
    OPT_KEEP_GOING,
    OPT_OUTPUT_DIR,
    OPT_FILES_FROM,
    OPT_NULL,
    OPT_UPDATE,
    OPT_MAX_MEMORY
  };
  static const struct option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'v'},
      {"license", no_argument, nullptr, 'l'},
      {"output", required_argument, nullptr, 'o'},
      {"reset", no_argument, nullptr, OPT_RESET},
      {"nodefaults", no_argument, nullptr, OPT_RESET},
      {"invert", no_argument, nullptr, 'i'},
      {"filter", required_argument, nullptr, 'f'},
      {"nofilter", no_argument, nullptr, 'n'},
      {"blur", required_argument, nullptr, 'b'},
      {"scale", required_argument, nullptr, 's'},
      {"linear", no_argument, nullptr, '1'},
      {"cubic", no_argument, nullptr, '3'},
      {"grey", no_argument, nullptr, 'g'},
      {"threshold", required_argument, nullptr, 't'},
      {"background", required_argument, nullptr, OPT_BACKGROUND},
      {"threads", required_argument, nullptr, 'j'},
      {"max-pixels", required_argument, nullptr, OPT_MAX_PIXELS},
      {"max-memory", required_argument, nullptr, OPT_MAX_MEMORY},
      {"keep-going", no_argument, nullptr, OPT_KEEP_GOING},
      {"output-dir", required_argument, nullptr, OPT_OUTPUT_DIR},
      {"files-from", required_argument, nullptr, OPT_FILES_FROM},
      {"null", no_argument, nullptr, OPT_NULL},
      {"update", no_argument, nullptr, OPT_UPDATE},
      {nullptr, 0, nullptr, 0},
  };
  const char shortopts[] = "hvlo:xif:nb:s:13gt:j:";
  // This has to run before getopt_long sees the arguments. For example, "--fil" is a prefix of
  // both filter and files-from, which getopt_long alone would reject as ambiguous; in the earlier
  // list it matches filter only. A new long option therefore belongs in longopts but not in that
  // list.
  cli_keep_abbreviations(argc, argv, shortopts, longopts, earlier_long_options, spelled);
  int c;
  while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
    switch (c) {
    // Help, version and license return at once, so whatever follows them on the command line is
    // not checked.
    case 'h':
      return status_done(usage_text());
    case 'v':
      return status_done(cli_version_text(&program, nullptr));
    case 'l':
      return status_done(LUMARIC_LICENSE_TEXT);
    case 'o':
      info.outfile = optarg; // a failing copy is reported by greyfold_main
      break;
    // Order matters here: "-x -s 3" scales by 3, while "-s 3 -x" goes back to a factor of 1.
    case OPT_RESET:
      info.invert = 0;
      info.highpass = 0;
      info.scale = 1;
      info.bilevel = 0;
      info.outext = ".pgm";
      break;
    case 'i':
      info.invert = 1;
      break;
    case 'f':
      if (!parse_nonnegative(optarg, &info.lambda))
        return status_fail(STATUS_USAGE, "greyfold: invalid filter radius -- %s\n",
                           cli_quote(optarg).c_str());
      info.highpass = 1;
      break;
    case 'n':
      info.highpass = 0;
      break;
    case 'b':
      if (!parse_nonnegative(optarg, &info.lambda1))
        return status_fail(STATUS_USAGE, "greyfold: invalid filter radius -- %s\n",
                           cli_quote(optarg).c_str());
      info.lowpass = 1;
      break;
    case 's':
      if (!parse_scale(optarg, &info.scale))
        return status_fail(STATUS_USAGE, "greyfold: invalid scaling factor -- %s\n",
                           cli_quote(optarg).c_str());
      break;
    case '1':
      info.linear = 1;
      break;
    case '3':
      info.linear = 0;
      break;
    // The extension is set together with bilevel, here and under -t and -x, because run_files
    // derives output names from outext; changing one alone would give a file the wrong suffix for
    // its format.
    case 'g':
      info.bilevel = 0;
      info.outext = ".pgm";
      break;
    case 't':
      if (!parse_nonnegative(optarg, &info.level))
        return status_fail(STATUS_USAGE, "greyfold: invalid threshold -- %s\n",
                           cli_quote(optarg).c_str());
      info.bilevel = 1;
      info.outext = ".pbm";
      break;
    case OPT_BACKGROUND:
      info.background = parse_color(optarg);
      if (info.background == -1)
        return status_fail(STATUS_USAGE, "greyfold: invalid color -- %s\n",
                           cli_quote(optarg).c_str());
      break;
    case 'j':
      if (!parse_thread_count(optarg, &info.threads))
        return status_fail(STATUS_USAGE, "greyfold: invalid thread count -- %s\n",
                           cli_quote(optarg).c_str());
      break;
    case OPT_MAX_MEMORY:
      if (!cli_parse_max_memory(optarg, &info.max_memory))
        return status_fail(STATUS_USAGE, "greyfold: invalid memory limit -- %s\n",
                           cli_quote(optarg).c_str());
      break;
    case OPT_MAX_PIXELS:
      if (!cli_parse_max_pixels(optarg, &info.max_pixels))
        return status_fail(STATUS_USAGE, "greyfold: invalid pixel limit -- %s\n",
                           cli_quote(optarg).c_str());
      break;
    case OPT_KEEP_GOING:
      info.batch.keep_going = 1;
      break;
    // Both cases share the check, and c picks the field to fill. An empty argument is refused
    // because run_files takes an empty files_from to mean that the option was not given.
    case OPT_OUTPUT_DIR:
    case OPT_FILES_FROM:
      if (!*optarg)
        return status_fail(STATUS_USAGE, "greyfold: invalid %s -- %s\n",
                           c == OPT_OUTPUT_DIR ? "output folder" : "list file", optarg);
      (c == OPT_OUTPUT_DIR ? info.batch.output_dir : info.batch.files_from) = optarg;
      break;
    case OPT_NULL:
      info.batch.null_names = 1;
      break;
    case OPT_UPDATE:
      info.batch.update = 1;
      break;
    default:
      return status_fail(STATUS_USAGE, "Try --help for more info\n");
    }
  }
  info.infiles = argv + optind;
  info.infilecount = argc - optind;
  return {};
}

// Used when all inputs go to one output; in the other case the batch runner passes its own
// messages to process_file.
const cli_messages_t messages = {&program};

// Every image of the inputs into one output; a null input is standard
// input, named "stdin".
status_t run_one_output(const info_t &info, const char *const *infiles, int count,
                        const char *outfile) {
  // The output is opened once, before any input, and stays open across all of them, so two inputs
  // holding 3 and 2 images give one output with 5 images in sequence.
  const char *label = cli_output_label(outfile);
  FILE *fout;
  STATUS_TRY(cli_open_output(&program, outfile, infiles, count, &fout));
  for (int i = 0; i < count; i++) {
    FILE *fin;
    STATUS_TRY(cli_open_input(&program, infiles[i], &fin));
    STATUS_TRY(process_file(info, messages, fin, fout, infiles[i] ? infiles[i] : "stdin", label));
    cli_close_input(fin, infiles[i]);
  }
  // The result of closing is the result of the run, as buffered data may fail to reach the file
  // only at this point.
  return cli_close_output(&program, fout, label);
}

// The run after the options: every input to its output; with the batch
// options under an output folder, skipping those up to date, going on past
// a failed input.
status_t run_files(info_t &info) {
  const char *outfile = info.outfile ? info.outfile->c_str() : nullptr;
  // the file arguments, then the names of --files-from
  std::vector<std::string> names;
  std::vector<char *> infiles;
  STATUS_TRY(batch_inputs(info.batch, "greyfold", info.infiles, info.infilecount, &names));
  // The pointers are taken only after names is complete. Adding to names later could move its
  // strings and leave these pointers dangling.
  for (std::string &n : names) infiles.push_back(n.data());
  // From here on info.infiles points into local vectors, so it must not be used once this function
  // has returned.
  info.infiles = infiles.data();
  info.infilecount = (int)infiles.size();

  static const char *const STDIN_ONLY[] = {nullptr};
  // Standard input is read only when no names were asked for at all. An empty list from
  // --files-from must not end up here, or the program would wait for input nobody meant to give.
  if (info.infilecount == 0 && info.batch.files_from.empty())
    return run_one_output(info, STDIN_ONLY, 1, outfile);
  if (outfile) {
    STATUS_TRY(batch_one_output(info.batch, "greyfold"));
    return run_one_output(info, info.infiles, info.infilecount, outfile);
  }
  // one derived output per input, opened after its input
  batch_run batch(&program, info.batch, info.infilecount);
  for (int i = 0; i < info.infilecount; i++) {
    const char *infile = info.infiles[i];
    // outname has to live until batch.run returns, since the label is made from its characters and
    // the callback uses it.
    std::string outname = batch.output_name(infile, info.outext);
    if (batch.up_to_date(infile, outname)) continue;
    const char *label = cli_output_label(outname.c_str());
    STATUS_TRY(batch.run(infile, outname, label, info.infiles, info.infilecount,
                         [&](FILE *fin, FILE *fout, const cli_messages_t &m) {
                           return process_file(info, m, fin, fout, infile, label);
                         }));
  }
  return batch.finish();
}

int run(int argc, char **argv) {
  info_t info;
  // A deque keeps its elements in place as it grows at the ends, so pointers into earlier strings
  // stay valid; a vector could move them. It is declared here, outside parse_options, so that it
  // also outlasts run_files.
  std::deque<std::string> spelled; // arguments spelled out, which options point into
  status_t s = parse_options(info, argc, argv, spelled);
  if (s.ok()) s = run_files(info);
  return s.ok() ? 0 : cli_report(&program, s);
}

} // namespace

// Reads images from fin until the reader reports the end or an error, writing each before reading
// the next. Neither stream is closed here; that is left to the caller. count is the number of
// images already handled, 0 for the first.
status_t process_file(const info_t &info, const cli_messages_t &m, FILE *fin, FILE *fout,
                      const char *infile, const char *outname) {
  read_context_t rc = cli_reading(m, infile, info.max_pixels, info.max_memory, info.background);
  for (int count = 0;; count++) {
    greymap_t *gm = nullptr;
    status_t st = gm_read(rc, fin, &gm);
    bool more;
    status_t s = cli_reader_result(m, st, count, infile, &more);
    // A greymap may exist even when the loop stops, so it is freed on this way out too.
    if (!s.ok() || !more) {
      gm_free(gm);
      return s;
    }

    // No raster is made of an image whose data ended before its first
    // pixel: its claimed size, however large, holds nothing.
    if (st.code == READ_SHORT && rc.nodata) {
      // Only a short image without any pixel data is refused; one that broke off later still goes
      // through the pipeline and is written.
      gm_free(gm);
      return status_fail(STATUS_RUNTIME, "greyfold: %s: no pixel data\n", infile);
    }
    // gm is handed over with this call and is neither used nor freed here afterwards. The result
    // carries a bitmap or a greymap, which this function frees once written.
    result_t res = pipeline(info, gm);
    if (res.bm) {
      bm_writepbm(fout, res.bm);
      bm_free(res.bm);
    } else if (res.gm) {
      gm_writepgm(fout, res.gm, nullptr, 1, GM_MODE_CLAMP, 1.0);
      gm_free(res.gm);
    } else {
      // With neither image set the pipeline has failed, and the message is built from errno, so no
      // call that could change errno may come between the two.
      return m.fail_errno(infile);
    }
    // Every image reaches the output before the next is read, so that a
    // failing write is reported with its own error.
    STATUS_TRY(cli_check_output(m.prog, fout, outname));
  }
}

int greyfold_main(int argc, char **argv) { return cli_main(&program, argc, argv, run); }

} // namespace greyfold
