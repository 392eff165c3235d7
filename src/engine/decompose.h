// Purpose: path decomposition, the first stage of tracing.
#ifndef LUMARIC_DECOMPOSE_H
#define LUMARIC_DECOMPOSE_H

#include <cstdlib>

#include "engine/curve.h"
#include "engine/progress.h"

// Decompose bm into the path list and tree; 0, or -1 with errno set.
int bm_to_pathlist(const lumaric_bitmap_t *bm, path_t **plistp, const lumaric_param_t *param,
                   progress_t *progress);

// The steps of decomposition, also used by the unit tests.

// Next black pixel at or after (*xp, *yp) in scan order (rows top down,
// columns left to right, starting in the word holding *xp); 0 when found,
// 1 when none.  The padding bits must be clear.
int find_next_pixel(const lumaric_bitmap_t *bm, int32_t *xp, int32_t *yp);
// Growing storage for the points of a boundary being followed.
struct point_buffer {
  point_t *pt = nullptr;
  int32_t size = 0; // points it holds room for
  point_buffer() = default;
  point_buffer(const point_buffer &) = delete;
  point_buffer &operator=(const point_buffer &) = delete;
  ~point_buffer() { std::free(pt); }
};
// Follow the boundary starting at lattice point (x0, y0) heading south
// into buf.pt, which grows as it fills: the number of points, the
// enclosed area (capped at INT32_MAX) in *area, or -1 with errno set.
int32_t follow_boundary(const lumaric_bitmap_t *bm, int32_t x0, int32_t y0, int32_t sign,
                        int32_t turnpolicy, int32_t ox, int32_t oy, point_buffer &buf,
                        int32_t *area);
// The same boundary as a new path of its own, or null with errno set.  bm's lattice point (0, 0) is
// the point (ox, oy) of the whole bitmap, which the random policy's bits follow.
path_t *trace_boundary(const lumaric_bitmap_t *bm, int32_t x0, int32_t y0, int32_t sign,
                       int32_t turnpolicy, int32_t ox = 0, int32_t oy = 0);
// Fixed pseudo-random bit of a lattice point.
int hash_bit(int32_t x, int32_t y);
// 1 when black dominates the rings around lattice point (x, y), else 0.
int majority(const lumaric_bitmap_t *bm, int32_t x, int32_t y);
// Invert the interior of path p, or of the closed boundary pt[0 .. len - 1],
// in bm.
void xor_path(lumaric_bitmap_t *bm, const path_t *p);
void xor_points(lumaric_bitmap_t *bm, const point_t *pt, int32_t len);
// Arrange the discovery-ordered list into the tree and the flat list; bm
// is scratch of the traced bitmap's size.
void build_path_tree(path_t *plist, lumaric_bitmap_t *bm);
// The two halves of that: nest the list into the tree (childlist and
// sibling, the top paths siblings of plist in the order found; bm all
// white, and left so), and link the tree under the sibling list starting
// at plist into the flat list.
void nest_paths(path_t *plist, lumaric_bitmap_t *bm);
void flatten_tree(path_t *plist);

#endif
