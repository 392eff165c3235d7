// Purpose: the preprocessor greyfold: command line, input and output
// choice, and the per-file loop that reads greymaps, runs the pipeline and
// writes PBM or PGM images.
#include "greyfold.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap_io.h"
#include "greymap.h"
#include "license_text.h"
#include "pipeline.h"
#include "platform.h"

#define GREYFOLD_NAME_VERSION "greyfold 1.16"

namespace greyfold {

info_t info;

namespace {

const char *const FORMATS_TEXT = "Possible input file formats are: pnm (pbm, pgm, ppm), bmp.\n";

[[gnu::format(printf, 1, 2)]] void message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Print the message and end the program with the status.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(int status, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(status);
}

void usage(FILE *f) {
  static const char *const lines[] = {
      GREYFOLD_NAME_VERSION ". Prepares grey and colour images for tracing.\n",
      "Usage: greyfold [options] [file...]\n",
      "Options:\n",
      " -h, --help           - print this help message and exit\n",
      " -v, --version        - print version info and exit\n",
      " -l, --license        - print license info and exit\n",
      " -o, --output <file>  - output to file\n",
      " -x, --nodefaults     - turn off default options\n",
      "Inversion:\n",
      " -i, --invert         - invert the input (undo 'blackboard' effect)\n",
      "Highpass filtering:\n",
      " -f, --filter <n>     - apply highpass filter with radius n (default 4)\n",
      " -n, --nofilter       - no highpass filtering\n",
      " -b, --blur <n>       - apply lowpass filter with radius n (default: none)\n",
      "Scaling:\n",
      " -s, --scale <n>      - scale by integer factor n (default 2)\n",
      " -1, --linear         - use linear interpolation\n",
      " -3, --cubic          - use cubic interpolation (default)\n",
      "Thresholding:\n",
      " -t, --threshold <n>  - set threshold for bilevel conversion (default 0.45)\n",
      " -g, --grey           - no bilevel conversion, output a greymap\n",
      "\n",
      FORMATS_TEXT,
      "The default options are: -f 4 -s 2 -3 -t 0.45\n",
  };
  for (const char *l : lines) std::fputs(l, f);
}

void license(FILE *f) { std::fputs(LUMARIC_LICENSE_TEXT, f); }

// A floating-point option argument: the whole text a number, not negative.
bool parse_nonnegative(const char *arg, double *v) {
  char *end;
  *v = std::strtod(arg, &end);
  return *end == '\0' && !(*v < 0);
}

// The scaling factor: an integer with automatic base, > 0.  Factors beyond
// int are kept as the largest int: every non-empty image then fails to
// scale for lack of memory, as the factor itself would.
bool parse_scale(const char *arg, int *s) {
  char *end;
  long v = std::strtol(arg, &end, 0);
  if (*end != '\0' || v <= 0) return false;
  *s = v > INT_MAX ? INT_MAX : (int)v;
  return true;
}

// Ends the program after an informational text on standard output; a text
// that could not be written (a full disk, say) is a failure.
[[noreturn]] void exit_after_text() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "greyfold: stdout: %s\n", std::strerror(errno ? errno : EIO));
    std::exit(2);
  }
  std::exit(0);
}

void parse_options(int argc, char **argv) {
  enum { OPT_RESET = 'x' };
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
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "hvlo:xif:nb:s:13gt:", longopts, nullptr)) != -1) {
    switch (c) {
    case 'h':
      usage(stdout);
      exit_after_text();
    case 'v':
      std::fputs(GREYFOLD_NAME_VERSION "\n", stdout);
      exit_after_text();
    case 'l':
      license(stdout);
      exit_after_text();
    case 'o':
      info.outfile = optarg; // a failing copy is reported by greyfold_main
      break;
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
        fail(1, "greyfold: invalid filter radius -- %s\n", optarg);
      info.highpass = 1;
      break;
    case 'n':
      info.highpass = 0;
      break;
    case 'b':
      if (!parse_nonnegative(optarg, &info.lambda1))
        fail(1, "greyfold: invalid filter radius -- %s\n", optarg);
      info.lowpass = 1;
      break;
    case 's':
      if (!parse_scale(optarg, &info.scale))
        fail(1, "greyfold: invalid scaling factor -- %s\n", optarg);
      break;
    case '1':
      info.linear = 1;
      break;
    case '3':
      info.linear = 0;
      break;
    case 'g':
      info.bilevel = 0;
      info.outext = ".pgm";
      break;
    case 't':
      if (!parse_nonnegative(optarg, &info.level))
        fail(1, "greyfold: invalid threshold -- %s\n", optarg);
      info.bilevel = 1;
      info.outext = ".pbm";
      break;
    default:
      fail(1, "Try --help for more info\n");
    }
  }
  info.infiles = argv + optind;
  info.infilecount = argc - optind;
}

bool is_std(const char *name) { return !name || std::strcmp(name, "-") == 0; }

FILE *my_fopen_read(const char *name) { return is_std(name) ? stdin : std::fopen(name, "rb"); }
FILE *my_fopen_write(const char *name) { return is_std(name) ? stdout : std::fopen(name, "wb"); }

// Close the stream unless it is a standard one (which is flushed instead);
// non-zero with errno set when buffered output could not be written.
int my_fclose(FILE *f, const char *name) { return is_std(name) ? std::fflush(f) : std::fclose(f); }

// The output's name in messages.
const char *output_label(const char *name) { return is_std(name) ? "stdout" : name; }

FILE *open_output(const char *name) {
  FILE *f = my_fopen_write(name);
  if (!f) fail(2, "greyfold: %s: %s\n", name, std::strerror(errno));
  return f;
}

FILE *open_input(const char *name) {
  FILE *f = my_fopen_read(name);
  if (!f) fail(2, "greyfold: %s: %s\n", name, std::strerror(errno));
  return f;
}

void close_output(FILE *f, const char *name) {
  if (my_fclose(f, name) != 0)
    fail(2, "greyfold: %s: %s\n", output_label(name), std::strerror(errno));
}

int run(int argc, char **argv) {
  platform_init();
  info = info_t{};
  parse_options(argc, argv);
  const char *outfile = info.outfile ? info.outfile->c_str() : nullptr;

  if (info.infilecount == 0) {
    FILE *fout = outfile ? open_output(outfile) : stdout;
    process_file(stdin, fout, "stdin", output_label(outfile));
    close_output(fout, outfile);
  } else if (outfile) {
    FILE *fout = open_output(outfile);
    for (int i = 0; i < info.infilecount; i++) {
      const char *infile = info.infiles[i];
      FILE *fin = open_input(infile);
      process_file(fin, fout, infile, output_label(outfile));
      if (!is_std(infile)) std::fclose(fin);
    }
    close_output(fout, outfile);
  } else {
    for (int i = 0; i < info.infilecount; i++) {
      const char *infile = info.infiles[i];
      std::string outname = derive_outname(infile, info.outext);
      FILE *fin = open_input(infile);
      FILE *fout = open_output(outname.c_str());
      process_file(fin, fout, infile, output_label(outname.c_str()));
      if (!is_std(infile)) std::fclose(fin);
      close_output(fout, outname.c_str());
    }
  }
  info.outfile.reset();
  return 0;
}

} // namespace

std::string derive_outname(const std::string &infile, const char *ext) {
  if (infile == "-") return infile;
  // Only a dot in the last path component starts a suffix.
  size_t base = infile.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = infile.rfind('.');
  std::string name = dot != std::string::npos && dot >= base ? infile.substr(0, dot) : infile;
  name += ext;
  if (name == infile) name = infile + "-out";
  return name;
}

void process_file(FILE *fin, FILE *fout, const char *infile, const char *outname) {
  for (int count = 0;; count++) {
    greymap_t *gm = nullptr;
    int r = gm_read(fin, &gm);
    switch (r) {
    case 0:
      break;
    case 1:
      message("greyfold: %s: warning: premature end of file\n", infile);
      break;
    case -1:
      fail(2, "greyfold: %s: %s\n", infile, std::strerror(errno));
    case -2:
      fail(2, "greyfold: %s: file format error: %s\n", infile, gm_read_error ? gm_read_error : "");
    case -3:
      if (count == 0) fail(2, "greyfold: %s: empty file\n", infile);
      return;
    case -4:
      if (count == 0) fail(2, "greyfold: %s: file format not recognized\n%s", infile, FORMATS_TEXT);
      message("greyfold: %s: warning: junk at end of file\n", infile);
      return;
    default:
      fail(2, "greyfold: %s: file format error\n", infile);
    }

    result_t res = pipeline(gm);
    if (res.bm) {
      bm_writepbm(fout, res.bm);
      bm_free(res.bm);
    } else if (res.gm) {
      gm_writepgm(fout, res.gm, nullptr, 1, GM_MODE_CLAMP, 1.0);
      gm_free(res.gm);
    } else {
      fail(2, "greyfold: %s: %s\n", infile, std::strerror(errno));
    }
    // Every image reaches the output before the next is read, so that a
    // failing write is reported with its own error.
    if (std::fflush(fout) != 0) fail(2, "greyfold: %s: %s\n", outname, std::strerror(errno));
  }
}

int greyfold_main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    // the -o copy or a derived output name
    fail(2, "greyfold: %s\n", std::strerror(ENOMEM));
  }
}

} // namespace greyfold
