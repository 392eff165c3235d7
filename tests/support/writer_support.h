// Purpose: writers in the tests: a writer object on a memory sink, and the
// bytes of one page.
#ifndef LUMARIC_WRITER_SUPPORT_H
#define LUMARIC_WRITER_SUPPORT_H

#include <string>

#include "backends/writer.h"

namespace testsupport {

inline int append_bytes(void *ctx, const char *data, size_t len) {
  static_cast<std::string *>(ctx)->append(data, len);
  return 0;
}

// A writer whose output collects in memory.
struct mem_writer {
  std::string bytes;
  sink_t sink{append_bytes, &bytes};
  writer_t w;
  explicit mem_writer(const writer_settings_t &set, const backend_t *b = nullptr)
      : w(b, set, &sink) {}
  std::string str() {
    sink.flush();
    return bytes;
  }
};

using page_fn = int (*)(writer_t *, const lumaric_path_t *, const imginfo_t *);

// The bytes of one page; the page function's result goes to *result.
inline std::string write_page(page_fn page, const writer_settings_t &set,
                              const lumaric_path_t *plist, const imginfo_t &g,
                              int *result = nullptr) {
  mem_writer m(set);
  int r = page(&m.w, plist, &g);
  if (result) *result = r;
  return m.str();
}

// What a function writes to a sink.
template <class F> std::string sink_output(F write) {
  std::string bytes;
  {
    sink_t sink(append_bytes, &bytes);
    write(&sink);
    sink.flush();
  }
  return bytes;
}

} // namespace testsupport

#endif
