// Placeholder until the fitting stages land.
#include "trace.h"

int compute_sums(privpath_t *) { return 0; }
int find_straight_runs(privpath_t *) { return 0; }
int optimal_polygon(privpath_t *) { return 0; }
int place_vertices(privpath_t *pp) { return privcurve_init(&pp->curve, 0); }
void reverse_vertices(privcurve_t *) {}
void smooth_curve(privcurve_t *, double) {}
int join_segments(privpath_t *pp, double) { return privcurve_init(&pp->ocurve, 0); }
