// Purpose: the reading limits shared by both programs.
#include "read_limits.h"

#include <cerrno>
#include <cstdlib>

long long image_max_pixels = DEFAULT_MAX_PIXELS;
bool image_read_nodata = false;

bool parse_max_pixels(const char *arg, long long *value) {
  if (*arg < '0' || *arg > '9') return false;
  char *end;
  errno = 0;
  long long v = std::strtoll(arg, &end, 10);
  if (*end || errno || v <= 0) return false;
  *value = v;
  return true;
}
