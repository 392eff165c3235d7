// Purpose: the dxf output writer.
#ifndef LUMARIC_BACKEND_DXF_H
#define LUMARIC_BACKEND_DXF_H

#include "main.h"

int page_dxf(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);

#endif
