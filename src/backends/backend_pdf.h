// Purpose: the pdf output writer.
#ifndef LUMARIC_BACKEND_PDF_H
#define LUMARIC_BACKEND_PDF_H

#include "main.h"

int page_pdf(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
int page_pdfpage(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
int init_pdf(FILE *fout);
int term_pdf(FILE *fout);

#endif
