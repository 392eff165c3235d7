// Placeholder until this writer lands.
#include "backend_xfig.h"

int page_xfig(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
