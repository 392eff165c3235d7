// Purpose: the default limit on the pixels of one image read.
#ifndef LUMARIC_READ_LIMITS_H
#define LUMARIC_READ_LIMITS_H

// Enough for a 1200 dpi A0 scan (about 2.2 G pixels).
inline constexpr long long DEFAULT_MAX_PIXELS = 2500000000LL;

#endif
