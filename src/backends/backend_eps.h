// Purpose: the eps output writer.
#ifndef LUMARIC_BACKEND_EPS_H
#define LUMARIC_BACKEND_EPS_H

#include "backends/writer.h"

int page_eps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int page_ps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int init_ps(writer_t *w);
int term_ps(writer_t *w);

#endif
