// Purpose: the pdf output writer.
#ifndef LUMARIC_BACKEND_PDF_H
#define LUMARIC_BACKEND_PDF_H

#include "writer.h"

int page_pdf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int page_pdfpage(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int init_pdf(writer_t *w);
int term_pdf(writer_t *w);

#endif
