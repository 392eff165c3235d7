// Purpose: the geojson output writer.
#ifndef LUMARIC_BACKEND_GEOJSON_H
#define LUMARIC_BACKEND_GEOJSON_H

#include "main.h"

int page_geojson(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);

#endif
