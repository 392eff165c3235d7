// Placeholder until this writer lands.
#include "backend_pgm.h"

int page_pgm(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
