// Purpose: small inline geometry helpers of the fitting stages.  Each
// formula keeps its written order and grouping: traced coordinates are part
// of the output files and must come out bit for bit the same everywhere.
#ifndef LUMARIC_AUXILIARY_H
#define LUMARIC_AUXILIARY_H

#include <cmath>
#include <cstdint>

#include "engine/curve.h"

// Remainder of a in 0..n-1 for either sign of a (n > 0).
inline int32_t mod(int32_t a, int32_t n) {
  return a >= n ? a % n : a >= 0 ? a : n - 1 - (-1 - a) % n;
}

// a / d rounded towards minus infinity (d > 0).
inline int64_t floordiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -1 - (-1 - a) / d; }

template <class T> inline int sign(T v) { return (v > 0) - (v < 0); }

// b lies cyclically in [a, c).
inline bool cyclic(int32_t a, int32_t b, int32_t c) {
  return a <= c ? a <= b && b < c : a <= b || b < c;
}

// Twice the signed area of the triangle p0, p1, p2.
inline double area(dpoint_t p0, dpoint_t p1, dpoint_t p2) {
  return (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
}

// Cross product of the vectors p0->p1 and p2->p3.
inline double cross(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3) {
  return (p1.x - p0.x) * (p3.y - p2.y) - (p3.x - p2.x) * (p1.y - p0.y);
}

// Dot product of the vectors p0->p1 and p2->p3.
inline double dot(dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3) {
  return (p1.x - p0.x) * (p3.x - p2.x) + (p1.y - p0.y) * (p3.y - p2.y);
}

inline double dist(dpoint_t p, dpoint_t q) {
  return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
}

// a + t(b - a), evaluated as (b - a) * t + a.
inline dpoint_t between(double t, dpoint_t a, dpoint_t b) {
  return {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y};
}

// Point at t of the cubic Bezier segment p0 p1 p2 p3:
// (1-t)^3 p0 + 3 (1-t)^2 t p1 + 3 (1-t) t^2 p2 + t^3 p3.  The grouping is
// fixed, since the last bit decides which segments are joined: with s = 1-t
// each basis product is formed left to right and multiplied by 3 after
// (s*s*s, 3*(s*s*t), 3*(t*t*s), t*t*t), then times its point's coordinate,
// and the four terms are added left to right.
inline dpoint_t bezier(double t, dpoint_t p0, dpoint_t p1, dpoint_t p2, dpoint_t p3) {
  double s = 1 - t;
  double b0 = s * s * s;
  double b1 = 3 * (s * s * t);
  double b2 = 3 * (t * t * s);
  double b3 = t * t * t;
  return {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
          b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
}

#endif
