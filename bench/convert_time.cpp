// Purpose: the time of one conversion in the process, through liblumaric's
// C interface as the JavaScript package calls it: the file's bytes in
// memory, the output collected in memory; one run to warm up, then the
// median of the runs.
//   convert_time FILE RUNS [NAME VALUE]...    (VALUE "-" for none)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumaric_convert.h" // as a user of the installed library includes it

static double once(const lumaric_options_t *opt, const std::vector<char> &bytes) {
  auto t0 = std::chrono::steady_clock::now();
  lumaric_output_t *out = lumaric_output_new(opt, nullptr, nullptr);
  if (!out || lumaric_output_add_image(out, bytes.data(), bytes.size(), "bench") ||
      lumaric_output_finish(out)) {
    std::fprintf(stderr, "%s\n", out ? lumaric_output_error(out) : lumaric_options_error(opt));
    std::exit(2);
  }
  lumaric_output_free(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char **argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: convert_time FILE RUNS [NAME VALUE]...\n");
    return 1;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  lumaric_options_t *opt = lumaric_options_new();
  for (int i = 3; i < argc; i += 2) {
    if (lumaric_options_set(opt, argv[i],
                            std::string(argv[i + 1]) == "-" ? nullptr : argv[i + 1])) {
      std::fprintf(stderr, "%s\n", lumaric_options_error(opt));
      return 1;
    }
  }
  once(opt, bytes);
  std::vector<double> t;
  for (int i = 0, n = std::atoi(argv[2]); i < n; i++) t.push_back(once(opt, bytes));
  std::sort(t.begin(), t.end());
  std::printf("%.4f\n", t[t.size() / 2]);
  lumaric_options_free(opt);
  return 0;
}
