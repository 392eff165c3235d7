// Purpose: the dxf output writer.
#ifndef LUMARIC_BACKEND_DXF_H
#define LUMARIC_BACKEND_DXF_H

#include "backends/writer.h"

int page_dxf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

// The quadratic piece from a with control point b to d, as two circular
// arcs a-g and g-d: writes the vertices a and g with their bulges (d is
// written by whatever follows), on the named layer.  Exposed for the tests.
void pseudo_quad(sink_t *fout, lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t d,
                 const char *layer = "0");

#endif
