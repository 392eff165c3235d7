// Purpose: the fitting stages run per path: optimal polygon, vertex
// adjustment, smoothing and curve optimisation.  Each returns 0, or 1 when an
// allocation failed.
#ifndef LUMARIC_TRACE_H
#define LUMARIC_TRACE_H

#include <functional>

#include "engine/curve.h"
#include "engine/progress.h"
#include "zedadivudo/zedadivudo_colour.h"

int compute_sums(privpath_t *pp);
int find_straight_runs(privpath_t *pp);
// The polygon (po) is a working array of the thread, lent to the path until
// the next path is fitted.
int optimal_polygon(privpath_t *pp);
// The smoothed curve is allocated for the path, or, when lent is set, laid
// out in a working array of the thread.
int place_vertices(privpath_t *pp, bool lent = false);
void reverse_vertices(privcurve_t *curve);
void smooth_curve(privcurve_t *curve, double alphamax);
int join_segments(privpath_t *pp, double opttolerance);

// Internal steps, visible for their tests.
void pivots_to_runs(const int32_t *pivk, int32_t *lon, int n);
double segment_penalty(const privpath_t *pp, int i, int j);
void fit_line(const privpath_t *pp, int i, int j, dpoint_t *ctr, dpoint_t *dir);
double tangent_parameter(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3, dpoint_t q0,
                         dpoint_t q1);

// Fit every path of the list on param->threads threads; 0, or 1 when a
// stage ran out of memory (the paths before the first failed one are
// fitted, the rest have no curve, errno is set).  Unless keep is set, each
// path's data that only the debug drawings read is released once its final
// curve is made.
int process_path(path_t *plist, const lumaric_param_t *param, progress_t *progress, int keep = 1);

// The bytes of a thread's working arrays of the fitting stages: by the
// points n of a path, what the polygon's search holds (the prefix sums,
// the straight runs, six arrays of its own and the polygon, 76 bytes a
// point) and the straight-run arrays before it when small enough to be
// kept for the next path; by its polygon's m vertices, what the later
// stages hold beyond that and their arrays small enough to be kept.  A
// thread holds at most these of the path with most, and a long path's
// arrays of a stage are given back when the next begins.
size_t fit_scratch_for_points(int32_t n);
size_t fit_scratch_for_vertices(int32_t n, int32_t m);

// Release the calling thread's working arrays of the fitting stages, all of
// them, or (trim) the large ones, once a path is fitted.
void fit_scratch_release(void);
void fit_scratch_trim(void);

// lumaric_trace, keeping every path's fitting data when keep is set (the
// debug drawings read it).
lumaric_state_t *trace_bitmap(const lumaric_param_t *param, const lumaric_bitmap_t *bm, int keep);

// lumaric_trace_colour, the same way; pixels_read (when given) is called
// on the caller's thread as soon as the pixels are read no more, so that
// their owner may free them before the layers are traced.
lumaric_layers_t *trace_colour(const lumaric_param_t *param, const lumaric_colour_param_t *cp,
                               const uint8_t *pixels, int32_t w, int32_t h, ptrdiff_t stride,
                               int32_t channels, int keep,
                               const std::function<void()> &pixels_read = nullptr);

#endif
