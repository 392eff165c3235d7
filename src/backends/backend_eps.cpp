// Placeholder until this writer lands.
#include "backend_eps.h"

int page_eps(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
int page_ps(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
int init_ps(FILE *) { return 0; }
int term_ps(FILE *) { return 0; }
