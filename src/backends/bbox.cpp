// Purpose: exact extent of curves along a direction, Bezier bulges included,
// for tight bounding boxes.
#include "backends/bbox.h"

#include <cmath>

namespace {

void interval_extend(interval_t *i, double v) {
  if (v < i->min)
    i->min = v;
  else if (v > i->max)
    i->max = v;
}

bool interval_contains(const interval_t *i, double v) { return i->min <= v && v <= i->max; }

double projection(lumaric_dpoint_t dir, lumaric_dpoint_t p) { return dir.x * p.x + dir.y * p.y; }

// Extend by the cubic's value at t when t is an interior parameter.
void extend_at(interval_t *i, double t, double x0, double x1, double x2, double x3) {
  if (!(t > 0 && t < 1)) return;
  double u = 1 - t;
  // u^3 x0 + 3 u^2 t x1 + 3 u t^2 x2 + t^3 x3, each square formed first
  double b = u * u * u * x0 + 3 * (u * u) * t * x1 + 3 * u * (t * t) * x2 + t * t * t * x3;
  interval_extend(i, b);
}

} // namespace

// The start value x0 is the end point of the previous segment and enters the
// interval there.
void bezier_limits(double x0, double x1, double x2, double x3, interval_t *i) {
  interval_extend(i, x3);
  // the segment lies in the hull of its control values
  if (interval_contains(i, x1) && interval_contains(i, x2)) return;

  // interior extrema: roots of the derivative a t^2 + b t + c
  double a = -3 * x0 + 9 * x1 - 9 * x2 + 3 * x3;
  double b = 6 * x0 - 12 * x1 + 6 * x2;
  double c = 3 * x1 - 3 * x0;
  double d = b * b - 4 * a * c;
  if (d <= 0) return;
  if (a == 0) {
    // the derivative is linear: its one root is the extremum
    extend_at(i, -c / b, x0, x1, x2, x3);
    return;
  }
  double r = std::sqrt(d);
  extend_at(i, (-b - r) / (2 * a), x0, x1, x2, x3);
  extend_at(i, (r - b) / (2 * a), x0, x1, x2, x3);
}

// The interval covers every point of every curve of the flat list.  Paths
// without segments hold no points and are skipped.
void path_limits(const lumaric_path_t *plist, lumaric_dpoint_t dir, interval_t *i) {
  const lumaric_path_t *first = plist;
  while (first && first->curve.n <= 0) first = first->next;
  if (!first) {
    i->min = i->max = 0;
    return;
  }
  i->min = i->max = projection(dir, first->curve.c[0][2]);

  for (const lumaric_path_t *p = first; p; p = p->next) {
    const lumaric_curve_t *curve = &p->curve;
    int n = curve->n;
    for (int k = 0; k < n; k++) {
      lumaric_dpoint_t start = curve->c[k == 0 ? n - 1 : k - 1][2];
      switch (curve->tag[k]) {
      case TAG_CURVE:
        bezier_limits(projection(dir, start), projection(dir, curve->c[k][0]),
                      projection(dir, curve->c[k][1]), projection(dir, curve->c[k][2]), i);
        break;
      case TAG_CORNER:
        interval_extend(i, projection(dir, curve->c[k][1]));
        interval_extend(i, projection(dir, curve->c[k][2]));
        break;
      default:
        break;
      }
    }
  }
}
