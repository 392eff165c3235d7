// Purpose: the command-line plumbing of both programs: messages, the
// reports of a run's end, reader results and warnings, colour arguments, opening and
// closing the named files, derived output names and the version text.
#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/output_file.h"
#include "common/platform.h"

namespace {

// Formats into a 512-byte stack buffer first and goes to the heap only for longer text. A va_list
// can be walked only once, so the copy must be taken before the first vsnprintf uses up ap. A
// formatting error gives empty text.
std::string vformat(const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string text = n < 0 ? "" : small;
  if (n >= (int)sizeof small) {
    // n leaves out the terminating NUL that vsnprintf also writes: a text of 600 characters needs
    // 601 bytes, and the resize then drops the NUL.
    text.assign((size_t)n + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize((size_t)n);
  }
  va_end(again);
  return text;
}

// A lost write whose stream gave no cause is an input/output error.
status_t output_failed(const cli_program_t *prog, const char *label) {
  // Relies on errno being left by the failed write, so nothing between that write and this call
  // may change it.
  if (errno == 0) errno = EIO;
  return status_errno(prog->name, label);
}

} // namespace

void cli_messages_s::warn(const char *fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  // batch_run points warnings at a string of its own for each input converted side by side, so
  // threads do not mix their lines on standard error.
  if (warnings)
    *warnings += vformat(fmt, ap);
  else
    std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

int cli_main(const cli_program_t *prog, int argc, char **argv, int (*run)(int, char **)) {
  platform_init();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    // status_errno takes its text from errno, which a thrown bad_alloc need not have set.
    errno = ENOMEM;
    return cli_report(prog, status_errno(prog->name, nullptr));
  }
}

int cli_report(const cli_program_t *prog, const status_t &s) {
  if (s.code != STATUS_DONE) {
    // The message may be empty, as after batch_run::finish, which has already printed the
    // failures; then only the exit status tells of them.
    std::fputs(s.message.c_str(), stderr);
    return s.code;
  }
  // Clears any stale errno, so that a cause found after the write belongs to the write. The count
  // from fwrite goes unchecked because fflush and ferror below catch a loss at either stage.
  errno = 0;
  std::fwrite(s.message.data(), 1, s.message.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fputs(output_failed(prog, "stdout").message.c_str(), stderr);
  return 2;
}

std::string cli_version_text(const cli_program_t *prog, const char *library) {
  std::string text = std::string(prog->name) + " " LUMARIC_VERSION "\n";
  if (library) text += std::string("Library version: ") + library + "\n";
  return text;
}

status_t cli_reader_result(const cli_messages_t &m, const status_t &st, int count,
                           const char *infile, bool *more) {
  const char *prog = m.prog->name;
  *more = false;
  switch (st.code) {
  case READ_OK:
    *more = true;
    return {};
  case READ_SHORT:
    if (m.prog->warning_before_file)
      m.warn("%s: warning: %s: premature end of file\n", prog, infile);
    else
      m.warn("%s: %s: warning: premature end of file\n", prog, infile);
    *more = true;
    return {};
  case READ_SYSTEM:
    return m.fail_errno(infile);
  case READ_FORMAT:
    return status_fail(STATUS_RUNTIME, "%s: %s: file format error: %s\n", prog, infile,
                       st.message.c_str());
  case READ_END:
    // count tells an empty stream from a finished one: an end before image 0 is a failure, an end
    // after at least one image is the normal way out, with *more left false.
    if (count == 0) return status_fail(STATUS_RUNTIME, "%s: %s: empty file\n", prog, infile);
    return {};
  case READ_NOT_IMAGE:
    // Unrecognized bytes are fatal only at the start. After a good image they are trailing junk,
    // and the images already read still count.
    if (count == 0)
      return status_fail(STATUS_RUNTIME, "%s: %s: file format not recognized\n" CLI_FORMATS_TEXT,
                         prog, infile);
    m.warn("%s: %s: warning: junk at end of file\n", prog, infile);
    return {};
  default:
    return status_fail(STATUS_RUNTIME, "%s: %s: file format error: unexpected reader result\n",
                       prog, infile);
  }
}

read_context_t cli_reading(const cli_messages_t &m, const char *infile, long long max_pixels,
                           long long max_memory, int background) {
  read_context_t rc;
  rc.max_pixels = max_pixels;
  rc.max_memory = max_memory > 0 ? max_memory : memory_available();
  // memory_available may give a negative number; the context then gets 0.
  if (rc.max_memory < 0) rc.max_memory = 0;
  rc.background = background;
  // The name is copied into the closure because the context can outlive the caller's string. m is
  // copied too, but the program and the warnings string it points to must live as long as the
  // context.
  rc.warning = [m, name = std::string(infile)](const char *text) {
    m.warn("%s: %s: warning: %s\n", m.prog->name, name.c_str(), text);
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
    // For "#ff8000" color goes 15, 255, 4088, 65408, 1046528, 16744448, which is 0xFF8000. Six
    // digits give at most 0xFFFFFF, so no colour can be mistaken for -1.
    color = color * 16 + v;
  }
  return color;
}

std::string cli_quote(const char *arg) {
  const size_t most = 80;
  std::string s(arg);
  return s.size() <= most ? s : s.substr(0, most) + "...";
}

std::string cli_shorten_quote(const std::string &message, const char *arg) {
  std::string full(arg), shown = cli_quote(arg);
  // Replaces only when that makes the text shorter: the quoted form has 83 characters, so an
  // argument of 84 or more is cut and one of 81 to 83 stays whole. Only the first occurrence
  // changes.
  size_t at = full.size() > shown.size() ? message.find(full) : std::string::npos;
  if (at == std::string::npos) return message;
  return message.substr(0, at) + shown + message.substr(at + full.size());
}

status_t cli_over_budget(const char *prog, const char *infile, const char *work, long long limit) {
  status_t s = status_fail(STATUS_RUNTIME,
                           "%s: %s: %s needs more than the %lld bytes of memory that it may take "
                           "(--max-memory)\n",
                           prog, infile, work, limit);
  s.err = ENOMEM;
  return s;
}

bool cli_parse_max_memory(const char *arg, long long *v) {
  char *end;
  errno = 0;
  long long n = std::strtoll(arg, &end, 10);
  int shift = *end == 'k' ? 10 : *end == 'M' ? 20 : *end == 'G' ? 30 : 0;
  if (shift) end++;
  // The digit test refuses the leading spaces and signs that strtoll accepts. Comparing with
  // LLONG_MAX >> shift before shifting prevents overflow: with G the largest number taken is
  // 8589934591.
  if (*arg < '0' || *arg > '9' || *end || errno || n <= 0 || n > (LLONG_MAX >> shift)) return false;
  *v = n << shift;
  return true;
}

bool cli_parse_max_pixels(const char *arg, long long *v) {
  char *end;
  errno = 0;
  long long n = std::strtoll(arg, &end, 10);
  if (*arg < '0' || *arg > '9' || *end || errno || n <= 0) return false;
  *v = n;
  return true;
}

// Walks argv by the rules of getopt_long, stepping i over each option's separate value, so that a
// value that looks like an option is never rewritten.
void cli_keep_abbreviations(int argc, char **argv, const char *shortopts,
                            const struct option *longopts, const char *const *earlier,
                            std::deque<std::string> &store) {
  auto takes_argument = [&](const char *name) {
    for (const struct option *o = longopts; o->name; o++)
      if (std::strcmp(o->name, name) == 0) return o->has_arg == required_argument;
    return false;
  };
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (std::strcmp(a, "--") == 0) return;
    if (a[0] != '-' || a[1] == 0) continue; // a file name
    if (a[1] != '-') {
      // short options: one that takes an argument ends the cluster, and
      // takes the next argument when nothing of the cluster is left
      for (const char *c = a + 1; *c; c++) {
        const char *s = std::strchr(shortopts, *c);
        if (s && s[1] == ':') {
          if (!c[1]) i++;
          break;
        }
      }
      continue;
    }
    std::string name(a + 2, std::strcspn(a + 2, "="));
    bool has_value = a[2 + name.size()] == '=';
    // the option it names: exactly, or as the one option it abbreviates
    const char *full = nullptr;
    int sharing = 0;
    for (const struct option *o = longopts; o->name; o++) {
      if (name == o->name) {
        full = o->name;
        sharing = 1;
        break;
      }
      if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
        sharing++;
        // full stays set only while a single option matches; a second match clears it, and an
        // exact match above overrides both.
        full = sharing == 1 ? o->name : nullptr;
      }
    }
    if (sharing > 1) {
      // Null means no earlier option matches, a name means exactly one does, and "" means several
      // do, which leaves the argument ambiguous for getopt_long.
      const char *kept = nullptr;
      for (const char *const *e = earlier; *e; e++)
        if (std::strncmp(*e, name.c_str(), name.size()) == 0) kept = kept ? "" : *e;
      if (kept && *kept) {
        // Keeps any "=value" tail: "--out=x" becomes "--output=x". Adding to the end of a deque
        // does not move its elements, so pointers already put in argv stay valid while store
        // lives.
        store.push_back("--" + std::string(kept) + (a + 2 + name.size()));
        argv[i] = store.back().data();
        full = kept;
      }
    }
    if (full && !has_value && takes_argument(full)) i++;
  }
}

bool cli_is_std(const char *name) { return !name || std::strcmp(name, "-") == 0; }

const char *cli_output_label(const char *name) { return cli_is_std(name) ? "stdout" : name; }

status_t cli_open_input(const cli_program_t *prog, const char *name, FILE **f) {
  *f = cli_is_std(name) ? stdin : std::fopen(name, "rb");
  if (!*f) return status_errno(prog->name, name);
  return {};
}

void cli_close_input(FILE *f, const char *name) {
  if (!cli_is_std(name)) std::fclose(f);
}

status_t cli_open_output(const cli_program_t *prog, const char *name, const char *const *inputs,
                         int count, FILE **f) {
  // the same file as an input: the same device and inode (standard input
  // by its descriptor)
  auto is_input = [&](const struct stat &out) {
    for (int i = 0; i < count; i++) {
      struct stat in;
      int r = cli_is_std(inputs[i]) ? fstat(STDIN_FILENO, &in) : stat(inputs[i], &in);
      // Comparing device and inode also catches links and other spellings, such as "./a.png" for
      // "a.png". An input that cannot be examined counts as different.
      if (r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
    }
    return false;
  };
  *f = output_open(name, is_input);
  if (!*f) return status_errno(prog->name, cli_output_label(name));
  return {};
}

status_t cli_check_output(const cli_program_t *prog, FILE *f, const char *label) {
  // errno still holds the cause of an earlier failed write
  if (std::fflush(f) != 0 || std::ferror(f)) return output_failed(prog, label);
  return {};
}

status_t cli_close_output(const cli_program_t *prog, FILE *f, const char *label) {
  if (output_close(f)) return output_failed(prog, label);
  return {};
}

void cli_discard_output(FILE *f) { output_discard(f); }

std::string derive_outname(const std::string &infile, const char *ext) {
  if (infile == "-") return infile;
  // only a dot in the last path component starts a suffix
  size_t base = infile.rfind('/');
  // Keeps a dot in a folder name from being cut: in "dir.d/scan" base is 6 and the dot is at 3, so
  // ext is simply appended.
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = infile.rfind('.');
  std::string name = dot != std::string::npos && dot >= base ? infile.substr(0, dot) : infile;
  name += ext;
  // "a.png" with ext ".png" would name the input itself, so the result is "a.png-out".
  if (name == infile) name = infile + "-out";
  return name;
}
