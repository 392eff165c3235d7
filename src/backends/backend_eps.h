// Purpose: the eps output writer.
#ifndef LUMARIC_BACKEND_EPS_H
#define LUMARIC_BACKEND_EPS_H

#include "backends/writer.h"

int page_eps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int page_ps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
// A PostScript page's body alone, as writer_body makes it.
int body_ps(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
// The encoder of a page body's stretch.
int ps_stretch(const writer_settings_t &set);
int init_ps(writer_t *w);
int term_ps(writer_t *w);

#endif
