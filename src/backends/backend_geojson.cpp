// Placeholder until this writer lands.
#include "backend_geojson.h"

int page_geojson(FILE *, lumaric_path_t *, imginfo_t *) { return 0; }
