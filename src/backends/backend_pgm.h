// Purpose: the pgm output writer.
#ifndef LUMARIC_BACKEND_PGM_H
#define LUMARIC_BACKEND_PGM_H

#include "main.h"

int page_pgm(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);

#endif
