// Purpose: the warning hook and error texts shared by the PNG, JPEG and
// TIFF readers.
#include "raster/raster_formats.h"

#include "raster/bitmap_io.h"

#include <cstring>

namespace raster_detail {

warning_handler image_warning = nullptr;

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

void warn(const char *format_name, const char *text) {
  if (!image_warning) return;
  char buffer[256];
  compose(buffer, format_name, text);
  image_warning(buffer);
}

const char *format_error(char (&buffer)[256], const char *format_name, const char *text) {
  compose(buffer, format_name, text);
  return buffer;
}

} // namespace raster_detail

void image_read_warnings(void (*handler)(const char *text)) {
  raster_detail::image_warning = handler;
}
