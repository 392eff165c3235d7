// Purpose: the xfig output writer.
#ifndef LUMARIC_BACKEND_XFIG_H
#define LUMARIC_BACKEND_XFIG_H

#include "main.h"

int page_xfig(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);

#endif
