// Purpose: polygons made valid under the OGC simple feature rules, on the
// grid of the printed coordinates: simple rings that touch one another at
// single points at most, holes inside their boundary, a connected interior.
// A polygon that already is valid stays as it is; any other is replaced by
// the polygons covering its area (its boundary's area without its holes')
// after snap-rounding to the grid, so that what a reader parses from the
// printed numbers is valid too.  A ring that touches itself is split as
// the rules ask: a pinched boundary becomes a boundary with a hole that
// touches it, or two polygons.
#ifndef LUMARIC_VALID_POLYGONS_H
#define LUMARIC_VALID_POLYGONS_H

#include <memory>
#include <vector>

#include "zedadivudo/zedadivudo.h"

// A closed ring (its last point equals its first) and a polygon: its
// boundary ring followed by its holes.
typedef std::vector<lumaric_dpoint_t> ring_t;
typedef std::vector<ring_t> polygon_t;

// Whether this build can make polygons valid.
bool valid_polygons_available();

class polygon_repair {
public:
  // decimals: the printed coordinates carry this many decimals; negative
  // when they are printed in exponent form, on no grid.
  explicit polygon_repair(int decimals);
  ~polygon_repair();
  polygon_repair(const polygon_repair &) = delete;
  polygon_repair &operator=(const polygon_repair &) = delete;

  // x as a reader parses it from its printed text (on the grid).
  double round(double x) const;

  enum result { VALID, REPLACED, FAILED };
  // VALID: the polygon (points from round) is valid as it is.  REPLACED:
  // out holds the valid polygons covering its area, points from round,
  // each boundary counterclockwise and each hole clockwise (none when the
  // area is empty).  FAILED: the geometry library failed (no memory).
  result check(const polygon_t &in, std::vector<polygon_t> &out, int depth = 0);

private:
  int decimals;
  struct impl;
  std::unique_ptr<impl> p;
};

#endif
