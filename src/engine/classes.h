// Purpose: the regions of a classified raster: every 4-connected area of
// one value is a region, whose rings run along the pixel edges.  The rings
// of two neighbouring regions share their vertices exactly: a ring keeps a
// vertex where it turns and where three or more local areas (regions, or
// what is traced by none) meet, so that both sides of a boundary hold the
// same points, and the regions form a coverage without gap or overlap.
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

// A region's rings: the outer one first, then its holes; each ring is
// closed implicitly (its last point is not repeated).  With rows downwards,
// the outer ring turns clockwise on the screen, holes the other way.
typedef std::vector<std::vector<class_point_t>> class_rings_t;

// Calls region(value, rings) for every region of the w x h raster v (row
// 0 at the top; values of 1 or 2 bytes) whose value is traced (traced[value] non-zero; traced has
// 65536 entries), in the order of each region's first pixel (rows top to
// bottom, each left to right); stops when region returns false.  The work
// memory beside the raster is three bits a pixel and the fill's stack.
// Returns false when region stopped it.
bool classes_trace(const uint8_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, const class_rings_t &rings)> &region);
bool classes_trace(const uint16_t *v, int w, int h, const std::vector<uint8_t> &traced,
                   const std::function<bool(int value, const class_rings_t &rings)> &region);

// The bytes of the marks that classes_trace holds beside a w x h raster:
// three bits a pixel, in 64-bit words (inline: the readers check a raster's
// room without the engine).
inline long long classes_marks_bytes(long long w, long long h) {
  return 3 * 8 * ((w * h + 63) / 64);
}

#endif
