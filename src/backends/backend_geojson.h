// Purpose: the geojson output writer.
#ifndef LUMARIC_BACKEND_GEOJSON_H
#define LUMARIC_BACKEND_GEOJSON_H

#include "backends/writer.h"

int page_geojson(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

#endif
