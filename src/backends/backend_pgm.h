// Purpose: the pgm output writer.
#ifndef LUMARIC_BACKEND_PGM_H
#define LUMARIC_BACKEND_PGM_H

#include "backends/writer.h"

int page_pgm(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

#endif
