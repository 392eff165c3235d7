// Purpose: the eps output writer.
#ifndef LUMARIC_BACKEND_EPS_H
#define LUMARIC_BACKEND_EPS_H

#include "main.h"

int page_eps(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
int page_ps(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
int init_ps(FILE *fout);
int term_ps(FILE *fout);

#endif
