// Purpose: libFuzzer target for the whole tracer in memory: the first byte
// chooses the backend, the next three up to three hostile option values (a
// byte past the table: none), the rest is the input image.  The program
// runs as from the command line, with standard input reading the image from
// memory and standard output written to memory; its messages are dropped.
// A run that ends the program (a refused option, a reader error) comes back
// here as an exception: the link wraps exit, and the frames between unwind,
// releasing what they hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lumaric/main.h"
#include "lumaric/options.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

struct program_exit {};
bool running = false;

// Values at the edges of what the options accept, and beyond.
const char *const options[][2] = {
    {"-a", "1e300"},
    {"-a", "-1"},
    {"-a", "0"},
    {"-O", "1e308"},
    {"-O", "0"},
    {"-t", "2147483647"},
    {"-t", "-5"},
    {"-r", "1e-300"},
    {"-r", "1e300"},
    {"-r", "72x1e-9"},
    {"-x", "1e300"},
    {"-x", "0"},
    {"-W", "1e30"},
    {"-H", "1e-30"},
    {"-M", "1e300"},
    {"-L", "-1e300"},
    {"-A", "1e300"},
    {"-A", "nan"},
    {"-A", "45"},
    {"-u", "1e-300"},
    {"-u", "1e300"},
    {"-G", "0"},
    {"-G", "1e-300"},
    {"-k", "1e300"},
    {"-k", "-1"},
    {"-S", "0"},
    {"-S", "1e300"},
    {"-P", "a4"},
    {"-P", "1e9x1e9"},
    {"--tight", nullptr},
    {"-i", nullptr},
    {"-n", nullptr},
    {"-z", "random"},
    {"-z", "minority"},
    {"--flat", nullptr},
    {"--group", nullptr},
    {"--opaque", nullptr},
    {"-c", nullptr},
    {"-3", nullptr},
    {"-q", nullptr},
    {"-d", "1"},
    {"-d", "3"},
    {"--max-pixels", "100"},
    {"-C", "#ff00ff"},
    {"--background", "#000000"},
    {"--colors", "2"},
    {"--colors", "256"},
    {"--palette", "#000000,#ffffff,#e30613"},
    {"--cutout", nullptr},
    {"--region-colors", nullptr},
};
constexpr size_t NOPTIONS = sizeof options / sizeof options[0];

} // namespace

extern "C" void __wrap_exit(int status) {
  if (running) throw program_exit{};
  __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int nbackends = 0;
  while (backend[nbackends].name) nbackends++;
  std::vector<std::string> args = {"lumaric", "--max-pixels", "1000000", "-b",
                                   backend[data[0] % nbackends].name};
  for (int i = 1; i < 4; i++) {
    if (data[i] >= NOPTIONS) continue; // no option here
    const char *const *o = options[data[i]];
    args.push_back(o[0]);
    if (o[1]) args.push_back(o[1]);
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  static FILE *quiet = std::fopen("/dev/null", "w");
  FILE *in = fmemopen(const_cast<uint8_t *>(data + 4), size - 4, "rb");
  char *out = nullptr;
  size_t outsize = 0;
  FILE *outf = open_memstream(&out, &outsize);
  if (!in || !outf) __real_exit(3);
  FILE *saved[3] = {stdin, stdout, stderr};
  stdin = in;
  stdout = outf;
  stderr = quiet;
  optind = 0; // a fresh option scan
  info.param = nullptr;
  info.outfile = nullptr;
  running = true;
  try {
    lumaric_main((int)argv.size() - 1, argv.data());
  } catch (const program_exit &) {}
  running = false;
  // A run that was ended leaves its options behind.
  lumaric_param_free(info.param);
  info.param = nullptr;
  std::free(info.outfile);
  info.outfile = nullptr;
  stdin = saved[0];
  stdout = saved[1];
  stderr = saved[2];
  std::fclose(in);
  std::fclose(outf);
  std::free(out);
  return 0;
}
