// Purpose: the dxf output writer.
#ifndef LUMARIC_BACKEND_DXF_H
#define LUMARIC_BACKEND_DXF_H

#include <string>
#include <vector>

#include "backends/writer.h"

int page_dxf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

// The quadratic piece from a with control point b to d, as two circular
// arcs a-g and g-d: writes the vertices a and g with their bulges (d is
// written by whatever follows), on the named layer.  Exposed for the tests.
void pseudo_quad(sink_t *fout, lumaric_dpoint_t a, lumaric_dpoint_t b, lumaric_dpoint_t d,
                 const char *layer = "0");

// A drawing of closed polylines on named layers (layer k in colours[k]),
// for a caller that makes its own rings: the header with the extent lo to
// hi and the layer table, then the rings, then the end.
void dxf_rings_begin(sink_t *fout, const double lo[2], const double hi[2],
                     const std::vector<std::string> &layers, const std::vector<uint32_t> &colours);
void dxf_ring(sink_t *fout, const char *layer, const std::vector<lumaric_dpoint_t> &points);
void dxf_rings_end(sink_t *fout);

#endif
