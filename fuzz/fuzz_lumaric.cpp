// Purpose: libFuzzer target for the whole conversion in memory, through the
// conversion library's public functions: the first byte chooses the backend,
// the next three up to three hostile option values (a byte past the table:
// none), the rest is the input image.  A refused option or input is a
// result like any other; the target checks that a failure has a message.
#include <cstdint>
#include <cstdlib>

#include "backends/writer.h"
#include "zedadivudo/lumaric_convert.h"
#include "zedadivudo/zedadivudo.hpp"

namespace {

// Values at the edges of what the options accept, and beyond.
const char *const options[][2] = {
    {"alphamax", "1e300"},
    {"alphamax", "-1"},
    {"alphamax", "0"},
    {"opttolerance", "1e308"},
    {"opttolerance", "0"},
    {"turdsize", "2147483647"},
    {"turdsize", "-5"},
    {"resolution", "1e-300"},
    {"resolution", "1e300"},
    {"resolution", "72x1e-9"},
    {"scale", "1e300"},
    {"scale", "0"},
    {"width", "1e30"},
    {"height", "1e-30"},
    {"margin", "1e300"},
    {"leftmargin", "-1e300"},
    {"rotate", "1e300"},
    {"rotate", "nan"},
    {"rotate", "45"},
    {"unit", "1e-300"},
    {"unit", "1e300"},
    {"gamma", "0"},
    {"gamma", "1e-300"},
    {"blacklevel", "1e300"},
    {"blacklevel", "-1"},
    {"stretch", "0"},
    {"stretch", "1e300"},
    {"pagesize", "a4"},
    {"pagesize", "1e9x1e9"},
    {"tight", nullptr},
    {"invert", nullptr},
    {"longcurve", nullptr},
    {"turnpolicy", "random"},
    {"turnpolicy", "minority"},
    {"flat", nullptr},
    {"group", nullptr},
    {"opaque", nullptr},
    {"cleartext", nullptr},
    {"level3", nullptr},
    {"longcoding", nullptr},
    {"debug", "1"},
    {"debug", "3"},
    {"max-pixels", "100"},
    {"color", "#ff00ff"},
    {"background", "#000000"},
    {"colors", "2"},
    {"colors", "256"},
    {"palette", "#000000,#ffffff,#e30613"},
    {"cutout", nullptr},
    {"region-colors", nullptr},
};
constexpr size_t NOPTIONS = sizeof options / sizeof options[0];

// A failure must say what failed.
void check_message(const char *message) {
  if (!message || !*message) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  zedadivudo::options_ptr opt(lumaric_options_new());
  if (!opt) return 0;
  int nbackends = 0;
  while (backend[nbackends].name) nbackends++;
  if (lumaric_options_set(opt.get(), "max-pixels", "1000000") ||
      lumaric_options_set(opt.get(), "backend", backend[data[0] % nbackends].name))
    std::abort();
  for (int i = 1; i < 4; i++) {
    if (data[i] >= NOPTIONS) continue; // no option here
    if (lumaric_options_set(opt.get(), options[data[i]][0], options[data[i]][1]))
      check_message(lumaric_options_error(opt.get()));
  }
  zedadivudo::output_ptr out(lumaric_output_new(opt.get(), nullptr, nullptr));
  if (!out) return 0; // options refused together, or no memory
  if (lumaric_output_add_image(out.get(), data + 4, size - 4, nullptr) ||
      lumaric_output_finish(out.get()))
    check_message(lumaric_output_error(out.get()));
  return 0;
}
