// Purpose: the xfig output writer.
#ifndef LUMARIC_BACKEND_XFIG_H
#define LUMARIC_BACKEND_XFIG_H

#include "backends/writer.h"

int page_xfig(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);

// The pieces of the page, exposed for the tests.
// Nesting levels of a sibling list plus one: 1 for an empty list.
int xfig_get_depth(const lumaric_path_t *list);
// Writes the list and everything inside it, holes one depth in front.
void xfig_write_paths(sink_t *fout, const lumaric_path_t *list, const trans_t *t, int depth);
// One closed spline object of the curve's control points and corners.
void xfig_path(sink_t *fout, const lumaric_curve_t *curve, int sign, const trans_t *t, int depth);
// One point in XFig units, rounded half up.
void xfig_point(sink_t *fout, lumaric_dpoint_t p, const trans_t *t);

#endif
