// Purpose: binary mode for the standard streams (a no-op where there is no
// text translation of line ends).
#ifndef LUMARIC_PLATFORM_H
#define LUMARIC_PLATFORM_H

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
inline void platform_init(void) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}
#else
inline void platform_init(void) {}
#endif

#endif
