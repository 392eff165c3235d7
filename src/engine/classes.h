// Purpose: the regions of a classified raster: every 4-connected area of
// one value is a region, whose rings are traced along the pixel edges.  A
// ring keeps a vertex where it turns and where three or more local areas
// (regions, or what is traced by none) meet, a junction; between two
// junctions it runs along one chain, which the neighbour on its other side
// runs backwards.  The chains between two traced regions are then fitted,
// each by a rule that gives the same points whichever way it is run, so
// that both sides of a boundary hold the same points and the regions form
// a coverage without gap or overlap.
#ifndef LUMARIC_CLASSES_H
#define LUMARIC_CLASSES_H

#include <cstdint>
#include <functional>
#include <vector>

// A lattice point: (col, row) of a pixel corner, (0, 0) the top left corner
// of the top left pixel, rows downwards.
struct class_point_s {
  int32_t x, y;
};
typedef struct class_point_s class_point_t;

// A vertex of a traced ring: its lattice point, whether it is a junction,
// and whether the edges from it to the ring's next vertex have a traced
// region on their other side (the chain is shared by two regions).
struct class_vertex_s {
  int32_t x, y;
  uint8_t junction, shared;
};
typedef struct class_vertex_s class_vertex_t;

// A region's rings: the outer one first, then its holes; each ring is
// closed implicitly (its last point is not repeated).  With rows downwards,
// the outer ring turns clockwise on the screen, holes the other way.
typedef std::vector<std::vector<class_vertex_t>> class_rings_t;

// Calls region(value, rings) for every region of the w x h raster v (row
// 0 at the top; values of 1 or 2 bytes) whose value is traced
// (traced[value] non-zero; traced has 65536 entries), in the order of each
// region's first pixel (rows top to bottom, each left to right); region
// may take the rings (swap them out).  Stops when region returns false.
// The work memory beside the raster is three bits a pixel, the fill's
// stack and the runs of the region at hand (up to 12 MB; a larger region
// is filled again).  Returns false when region stopped it.
bool classes_trace(const uint8_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, class_rings_t &rings)> &region);
bool classes_trace(const uint16_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, class_rings_t &rings)> &region);

// The points of a traced ring in half pixels (2 col, 2 row), closed
// implicitly.  Without fit, its vertices as traced.  With fit, each shared
// chain becomes the polyline through the midpoints of its unit edges, its
// junctions kept, without the points that lie on a straight line between
// their neighbours; the chains along the untraced keep their pixel edges.
void class_ring_points(const std::vector<class_vertex_t> &ring, bool fit,
                       std::vector<class_point_t> &out);

// The bytes of the marks that classes_trace holds beside a w x h raster:
// three bits a pixel, in 64-bit words (inline: the readers check a raster's
// room without the engine).
inline long long classes_marks_bytes(long long w, long long h) {
  return 3 * 8 * ((w * h + 63) / 64);
}

#endif
