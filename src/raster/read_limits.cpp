// Purpose: the reading limits shared by both programs.
#include "raster/read_limits.h"

namespace lumaric_internal {
long long image_max_pixels = DEFAULT_MAX_PIXELS;
} // namespace lumaric_internal
namespace lumaric_internal {
bool image_read_nodata = false;
} // namespace lumaric_internal
