// Purpose: the reading limits shared by both programs.
#include "read_limits.h"

long long image_max_pixels = DEFAULT_MAX_PIXELS;
bool image_read_nodata = false;
