// Purpose: the command-line parser's diagnostics in the native program's
// wording (emscripten's C library words them otherwise): getopt_long is
// wrapped, its own messages silenced and the same cases reported here.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

// Passes every call on to the C library's parser and returns its result unchanged; a '?' also
// prints one line on stderr, rebuilt from optopt, optind and the option tables. The linker's wrap
// option sends getopt_long calls to the __wrap_ function and binds the __real_ name to the
// library's own.
extern "C" int __real_getopt_long(int argc, char *const *argv, const char *shortopts,
                                  const struct option *longopts, int *index);

extern "C" int __wrap_getopt_long(int argc, char *const *argv, const char *shortopts,
                                  const struct option *longopts, int *index) {
  opterr = 0;
  int c = __real_getopt_long(argc, argv, shortopts, longopts, index);
  if (c != '?') return c;
  const char *prog = argv[0];
  bool letter = optopt > 0 && optopt < 256;
  const char *arg = argv[optind - 1];
  // A long option may leave a short letter in optopt, so a letter listed in shortopts counts as
  // short only when the argument lacks the two dashes.
  if ((letter && !std::strchr(shortopts, optopt)) || std::strncmp(arg, "--", 2) != 0) {
    if (letter && std::strchr(shortopts, optopt))
      std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog, optopt);
    else
      std::fprintf(stderr, "%s: invalid option -- '%c'\n", prog, optopt);
    return c;
  }
  // A long option: the rows its name begins.
  const char *name = arg + 2;
  // For --width=5 len is 5, which keeps the value out of the comparison.
  size_t len = std::strcspn(name, "=");
  const struct option *found = nullptr;
  std::string all;
  for (const struct option *o = longopts; o->name; o++) {
    if (std::strncmp(o->name, name, len)) continue;
    // An exact name beats longer names it begins.
    if (std::strlen(o->name) == len) {
      found = o;
      break;
    }
    found = found ? found : o;
    all += std::string(" '--") + o->name + "'";
  }
  // Each entry starts with a space, so another one after index 0 means two or more candidates.
  if (optopt == 0 && all.find(' ', 1) != std::string::npos)
    std::fprintf(stderr, "%s: option '%s' is ambiguous; possibilities:%s\n", prog, arg,
                 all.c_str());
  else if (optopt == 0)
    std::fprintf(stderr, "%s: unrecognized option '%s'\n", prog, arg);
  else if (name[len] == '=')
    std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", prog, found->name);
  else
    std::fprintf(stderr, "%s: option '--%s' requires an argument\n", prog, found->name);
  return c;
}
