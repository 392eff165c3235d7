// Placeholder until this writer lands.
#include "backend_pdf.h"

int page_pdf(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
int page_pdfpage(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
int init_pdf(FILE *) { return 0; }
int term_pdf(FILE *) { return 0; }
