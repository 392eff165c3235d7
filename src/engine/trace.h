// Purpose: the fitting stages run per path: optimal polygon, vertex
// adjustment, smoothing and curve optimisation.  Each returns 0, or 1 when an
// allocation failed.
#ifndef LUMARIC_TRACE_H
#define LUMARIC_TRACE_H

#include "curve.h"
#include "progress.h"

int compute_sums(privpath_t *pp);
int find_straight_runs(privpath_t *pp);
int optimal_polygon(privpath_t *pp);
int place_vertices(privpath_t *pp);
void reverse_vertices(privcurve_t *curve);
void smooth_curve(privcurve_t *curve, double alphamax);
int join_segments(privpath_t *pp, double opttolerance);

// Internal steps, visible for their tests.
double segment_penalty(const privpath_t *pp, int i, int j);
void fit_line(const privpath_t *pp, int i, int j, dpoint_t *ctr, dpoint_t *dir);
double tangent_parameter(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3, dpoint_t q0,
                         dpoint_t q1);

// Fit every path of the list; 0, or 1 when a stage ran out of memory.
int process_path(path_t *plist, const lumaric_param_t *param, progress_t *progress);

#endif
