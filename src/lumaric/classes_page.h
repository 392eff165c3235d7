// Purpose: a classified raster traced as regions of equal value and
// written as a GeoJSON coverage, each region a Polygon with its value.
#ifndef LUMARIC_CLASSES_PAGE_H
#define LUMARIC_CLASSES_PAGE_H

#include <cstdio>

#include "backends/writer.h"
#include "cli/cli.h"
#include "common/status.h"
#include "lumaric/info.h"

// The first image of fin (named infile) read as raw values, with the
// options' limits and m's warnings, and written by w (the geojson backend);
// world: the world file's transform when the options name it.
status_t trace_classes(const info_t &o, const cli_messages_t &m, writer_t *w, FILE *fin,
                       const char *infile, const georef_t &world);

#endif
