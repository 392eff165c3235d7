// Purpose: the command-line plumbing of both programs: messages, fatal
// errors, reader results and warnings, colour arguments, opening and
// closing the named files, derived output names and the version text.
#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/output_file.h"
#include "common/platform.h"

namespace {

const cli_program_t *program = nullptr;

// The messages being captured on this thread, if any.
struct capture_s {
  const cli_program_t *prog;
  std::string *warnings;
};
thread_local capture_s *capture = nullptr;

const cli_program_t *current() { return capture ? capture->prog : program; }

const char *progname() { return current() ? current()->name : ""; }

std::string vformat(const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string text = n < 0 ? "" : small;
  if (n >= (int)sizeof small) {
    text.assign((size_t)n + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize((size_t)n);
  }
  va_end(again);
  return text;
}

// A warning on standard error, or into the capture.
[[gnu::format(printf, 1, 2)]] void warn(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (capture)
    *capture->warnings += vformat(fmt, ap);
  else
    std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

} // namespace

int cli_main(const cli_program_t *prog, int argc, char **argv, int (*run)(int, char **)) {
  program = prog;
  platform_init();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    fatal_errno(nullptr);
  }
}

void cli_capture(const cli_program_t *prog, std::string *warnings, void (*body)(void *),
                 void *ctx) {
  capture_s c = {prog, warnings};
  capture_s *outer = capture;
  capture = &c;
  try {
    body(ctx);
  } catch (...) {
    capture = outer;
    throw;
  }
  capture = outer;
}

void fatal(int status, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (capture) {
    std::string message = vformat(fmt, ap);
    va_end(ap);
    throw cli_failure{status, message};
  }
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::exit(status);
}

void fatal_errno(const char *name) {
  const char *msg = std::strerror(errno);
  if (name) fatal(2, "%s: %s: %s\n", progname(), name, msg);
  fatal(2, "%s: %s\n", progname(), msg);
}

// A lost write whose stream gave no cause is an input/output error.
[[noreturn]] static void output_failed(const char *label) {
  if (errno == 0) errno = EIO;
  fatal_errno(label);
}

void cli_exit_after_text(void) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_failed("stdout");
  std::exit(0);
}

std::string cli_name_version(void) { return std::string(progname()) + " " LUMARIC_VERSION; }

void cli_print_version(FILE *f, const char *library) {
  std::fprintf(f, "%s\n", cli_name_version().c_str());
  if (library) std::fprintf(f, "Library version: %s\n", library);
}

bool cli_reader_result(const status_t &st, int count, const char *infile) {
  const char *prog = progname();
  switch (st.code) {
  case 0:
    return true;
  case 1:
    if (current() && current()->warning_before_file)
      warn("%s: warning: %s: premature end of file\n", prog, infile);
    else
      warn("%s: %s: warning: premature end of file\n", prog, infile);
    return true;
  case -1:
    fatal_errno(infile);
  case -2:
    fatal(2, "%s: %s: file format error: %s\n", prog, infile, st.message.c_str());
  case -3:
    if (count == 0) fatal(2, "%s: %s: empty file\n", prog, infile);
    return false;
  case -4:
    if (count == 0) fatal(2, "%s: %s: file format not recognized\n" CLI_FORMATS_TEXT, prog, infile);
    warn("%s: %s: warning: junk at end of file\n", prog, infile);
    return false;
  default:
    fatal(2, "%s: %s: file format error: unexpected reader result\n", prog, infile);
  }
}

read_context_t cli_reading(const char *infile, long long max_pixels, int background) {
  read_context_t rc;
  rc.max_pixels = max_pixels;
  rc.background = background;
  rc.warning = [name = std::string(infile)](const char *text) {
    warn("%s: %s: warning: %s\n", progname(), name.c_str(), text);
  };
  return rc;
}

int parse_color(const char *s) {
  if (std::strlen(s) != 7 || s[0] != '#') return -1;
  int color = 0;
  for (int i = 1; i < 7; i++) {
    char c = s[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return -1;
    color = color * 16 + v;
  }
  return color;
}

bool cli_parse_max_pixels(const char *arg, long long *v) {
  char *end;
  errno = 0;
  long long n = std::strtoll(arg, &end, 10);
  if (*arg < '0' || *arg > '9' || *end || errno || n <= 0) return false;
  *v = n;
  return true;
}

int cli_report(const status_t &s) {
  if (s.code != STATUS_DONE) {
    std::fputs(s.message.c_str(), stderr);
    return s.code;
  }
  errno = 0;
  std::fwrite(s.message.data(), 1, s.message.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  if (errno == 0) errno = EIO;
  std::fprintf(stderr, "%s: stdout: %s\n", progname(), std::strerror(errno));
  return 2;
}

bool cli_is_std(const char *name) { return !name || std::strcmp(name, "-") == 0; }

const char *cli_output_label(const char *name) { return cli_is_std(name) ? "stdout" : name; }

FILE *cli_open_input(const char *name) {
  FILE *f = cli_is_std(name) ? stdin : std::fopen(name, "rb");
  if (!f) fatal_errno(name);
  return f;
}

void cli_close_input(FILE *f, const char *name) {
  if (!cli_is_std(name)) std::fclose(f);
}

FILE *cli_open_output(const char *name, const char *const *inputs, int count) {
  // the same file as an input: the same device and inode (standard input
  // by its descriptor)
  auto is_input = [&](const struct stat &out) {
    for (int i = 0; i < count; i++) {
      struct stat in;
      int r = cli_is_std(inputs[i]) ? fstat(STDIN_FILENO, &in) : stat(inputs[i], &in);
      if (r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
    }
    return false;
  };
  FILE *f = output_open(name, is_input);
  if (!f) fatal_errno(cli_output_label(name));
  return f;
}

void cli_check_output(FILE *f, const char *label) {
  // errno still holds the cause of an earlier failed write
  if (std::fflush(f) != 0 || std::ferror(f)) output_failed(label);
}

void cli_close_output(FILE *f, const char *label) {
  if (output_close(f)) output_failed(label);
}

std::string derive_outname(const std::string &infile, const char *ext) {
  if (infile == "-") return infile;
  // only a dot in the last path component starts a suffix
  size_t base = infile.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = infile.rfind('.');
  std::string name = dot != std::string::npos && dot >= base ? infile.substr(0, dot) : infile;
  name += ext;
  if (name == infile) name = infile + "-out";
  return name;
}
