// Purpose: the warnings and error texts shared by the PNG, JPEG and
// TIFF readers.
#include "raster/raster_formats.h"

#include <cstring>

namespace raster_detail {

namespace {

// "<format>: <text>" on one line: line ends inside the text become spaces.
void compose(char (&buffer)[256], const char *format_name, const char *text) {
  std::snprintf(buffer, sizeof buffer, "%s: %s", format_name, text ? text : "");
  for (char *p = buffer; *p; p++)
    if (*p == '\n' || *p == '\r') *p = ' ';
  size_t n = std::strlen(buffer);
  while (n > 0 && buffer[n - 1] == ' ') buffer[--n] = '\0';
}

} // namespace

void warn(const read_context_s &rc, const char *format_name, const char *text) {
  if (!rc.warning) return;
  char buffer[256];
  compose(buffer, format_name, text);
  try {
    rc.warning(buffer);
  } catch (...) { // the libraries' callbacks cannot pass an exception on: the warning is lost
  }
}

const char *format_error(char (&buffer)[256], const char *format_name, const char *text) {
  compose(buffer, format_name, text);
  return buffer;
}

} // namespace raster_detail
