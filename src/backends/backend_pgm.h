// Purpose: the pgm output writer.
#ifndef LUMARIC_BACKEND_PGM_H
#define LUMARIC_BACKEND_PGM_H

#include "backends/writer.h"

int page_pgm(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
// A page's whole image, as writer_body makes it (a PGM page depends on no
// other).
int body_pgm(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

// The bytes that body_pgm takes to render a page: its canvas (two with
// colour layers), the renderer's row buffer and the page's bytes; 0 when
// no canvas can be made.
long long pgm_render_bytes(const imginfo_t *imginfo);

#endif
