// Purpose: centreline tracing: every black region that is a line becomes
// open (or, for a loop, closed) strokes along its middle, each with its
// width; regions much wider than a stroke stay filled outlines.
#ifndef LUMARIC_CENTERLINE_H
#define LUMARIC_CENTERLINE_H

#include "engine/curve.h"

// lumaric_trace_centerline, keeping the outlines' fitting data when keep is
// set (the debug drawings read it).
lumaric_state_t *trace_centerline(const lumaric_param_t *param,
                                  const lumaric_centerline_param_t *cp, const lumaric_bitmap_t *bm,
                                  int keep);

// Internal steps, visible for their tests.

// The open curve through the vertices v[0..n-1] (n >= 2), smoothed with
// alphamax and, when opticurve is set, joined within opttolerance exactly as
// outlines are; closed: the closed curve (n >= 3).  0, or 1 when out of
// memory.  The result is laid out in pp->curve.
int centerline_fit(privpath_t *pp, const dpoint_t *v, int n, bool closed,
                   const lumaric_param_t *param);

// Reverses an open curve in place (the first segment stays the start
// corner).
void centerline_reverse(lumaric_curve_t *c);

#endif
