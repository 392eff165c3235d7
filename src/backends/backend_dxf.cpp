// Placeholder until this writer lands.
#include "backend_dxf.h"

int page_dxf(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
