// Purpose: the svg output writer.
#ifndef LUMARIC_BACKEND_SVG_H
#define LUMARIC_BACKEND_SVG_H

#include "backends/writer.h"

// Declares two page writers with one signature, so a single function pointer type fits either.
int page_svg(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int page_gimp(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

#endif
