// Purpose: the svg output writer.
#ifndef LUMARIC_BACKEND_SVG_H
#define LUMARIC_BACKEND_SVG_H

#include "main.h"

int page_svg(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
int page_gimp(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);

#endif
