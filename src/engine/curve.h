// Purpose: the engine's private path and curve records and their allocation.
// The debug drawings of the PostScript and SVG writers read these records.
#ifndef LUMARIC_CURVE_H
#define LUMARIC_CURVE_H

#include <cstddef>

#include "zedadivudo/zedadivudo.h"

struct point_s {
  int32_t x, y;
};
typedef struct point_s point_t;

typedef lumaric_dpoint_t dpoint_t;

struct sums_s {
  double x, y, x2, xy, y2;
};
typedef struct sums_s sums_t;

// A closed curve with the data of the smoothing stage.
struct privcurve_s {
  int32_t n;
  int32_t *tag;
  dpoint_t (*c)[3];
  int32_t alphacurve; // 1 once alpha, alpha0 and beta are valid
  dpoint_t *vertex;   // polygon vertex of segment i
  double *alpha;      // alpha of segment i, clamped for curves
  double *alpha0;     // alpha before clamping
  double *beta;
};
typedef struct privcurve_s privcurve_t;

struct lumaric_privpath_s {
  int32_t len;
  point_t *pt;         // boundary lattice points
  int32_t *lon;        // furthest point reachable by a straight subpath
  int32_t x0, y0;      // origin of the prefix sums: pt[0]
  sums_t *sums;        // len + 1 prefix sums
                       // (lon and sums are the fitting thread's working arrays,
                       // lent to the path until its vertices are placed)
  int32_t m;           // polygon vertices
  int32_t *po;         // indices into pt of the polygon vertices
  privcurve_t curve;   // smoothed curve
  privcurve_t ocurve;  // joined curve
  privcurve_t *fcurve; // final one of curve and ocurve
};
typedef struct lumaric_privpath_s privpath_t;

typedef lumaric_path_t path_t;

path_t *path_new(void);
void path_free(path_t *p);
// Releases what a path fitted with its fitting data kept holds beyond one
// fitted without: its boundary points, its polygon and the unjoined curve
// when the joined one is final.
void path_drop_fitting_data(path_t *p);
void pathlist_free(path_t *plist);
// A curve of n segments in one zero-filled block of its own; 1 when it
// cannot be allocated.
int privcurve_init(privcurve_t *curve, int n);
// The bytes of that block, and a curve laid out in a zero-filled block of
// that size that belongs to someone else (the curve must not be freed).
size_t privcurve_block_size(int n);
void privcurve_init_in(privcurve_t *curve, int n, void *zeroed);
void privcurve_free_members(privcurve_t *curve);
void privcurve_to_curve(privcurve_t *pc, lumaric_curve_t *c);

#ifdef LUMARIC_TEST_HOOKS
// Test hook, compiled in only with the build option LUMARIC_TEST_HOOKS: when
// set, the engine's allocations call it first, and a nonzero result makes
// that allocation fail.  Hidden from the shared library's exports.  Calls
// are serialised, so the hook may count without locking when fitting runs on
// several threads.
extern int (*lumaric_alloc_fail_hook)(void);

// Index in the path list of the path this thread is fitting, -1 while it
// fits none: lets a test hook fail one path's allocations whatever thread
// fits it.
extern thread_local int32_t lumaric_fitting_path;

// Whether the next allocation is to fail (the test hook's verdict).
bool lumaric_alloc_fails(void);
#else
constexpr bool lumaric_alloc_fails(void) { return false; }
#endif

// Tell the test hook which path this thread fits (-1: none).
inline void fitting_path_is(int32_t index) {
#ifdef LUMARIC_TEST_HOOKS
  lumaric_fitting_path = index;
#else
  (void)index;
#endif
}

// calloc and realloc for the engine's arrays, subject to the test hook
// and charged to the memory budget in force (realloc: what it grows by,
// from old_size bytes): null, with errno ENOMEM, when either refuses.
void *lumaric_calloc(size_t n, size_t size);
void *lumaric_realloc(void *p, size_t old_size, size_t size);

#endif
