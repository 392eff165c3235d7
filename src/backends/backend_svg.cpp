// Placeholder until this writer lands.
#include "backend_svg.h"

int page_svg(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
int page_gimp(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
