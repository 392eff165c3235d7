// Purpose: placement of traced coordinates in output coordinates: building the
// map from the bitmap rectangle by scaling, rotating and tightening.
//
// Every formula keeps its written order and grouping; the results are written
// into output files and must be the same on every machine.
#include "backends/trans.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "backends/bbox.h"

void trans_from_rect(trans_t *r, double w, double h) {
  r->bb[0] = w;
  r->bb[1] = h;
  r->orig[0] = 0.0;
  r->orig[1] = 0.0;
  r->x[0] = 1.0;
  r->x[1] = 0.0;
  r->y[0] = 0.0;
  r->y[1] = 1.0;
  r->scalex = 1.0;
  r->scaley = 1.0;
}

void trans_rescale(trans_t *r, double sc) {
  r->bb[0] *= sc;
  r->bb[1] *= sc;
  r->orig[0] *= sc;
  r->orig[1] *= sc;
  r->x[0] *= sc;
  r->x[1] *= sc;
  r->y[0] *= sc;
  r->y[1] *= sc;
  r->scalex *= sc;
  r->scaley *= sc;
}

// Scale x and y independently so that the box becomes w by h; a negative size
// mirrors the placement and moves it back into the positive quadrant.
void trans_scale_to_size(trans_t *r, double w, double h) {
  double xsc = w / r->bb[0];
  double ysc = h / r->bb[1];

  r->bb[0] = w;
  r->bb[1] = h;
  r->orig[0] *= xsc;
  r->x[0] *= xsc;
  r->y[0] *= xsc;
  r->scalex *= xsc;
  r->orig[1] *= ysc;
  r->x[1] *= ysc;
  r->y[1] *= ysc;
  r->scaley *= ysc;

  if (w < 0) {
    r->orig[0] -= w;
    r->bb[0] = -w;
  }
  if (h < 0) {
    r->orig[1] -= h;
    r->bb[1] = -h;
  }
}

// Rotate the placed image counterclockwise by alpha degrees; the rotated
// corners of the old box are shifted so that the smallest become 0.
void trans_rotate(trans_t *r, double alpha) {
  double a = alpha / 180 * std::numbers::pi;
  double c = std::cos(a);
  double s = std::sin(a);
  trans_t o = *r;

  r->bb[0] = std::fabs(c * o.bb[0]) + std::fabs(s * o.bb[1]);
  r->bb[1] = std::fabs(s * o.bb[0]) + std::fabs(c * o.bb[1]);
  r->orig[0] =
      c * o.orig[0] - s * o.orig[1] - std::min(0.0, c * o.bb[0]) - std::min(0.0, -s * o.bb[1]);
  r->orig[1] =
      s * o.orig[0] + c * o.orig[1] - std::min(0.0, s * o.bb[0]) - std::min(0.0, c * o.bb[1]);
  r->x[0] = c * o.x[0] - s * o.x[1];
  r->x[1] = s * o.x[0] + c * o.x[1];
  r->y[0] = c * o.y[0] - s * o.y[1];
  r->y[1] = s * o.y[0] + c * o.y[1];
}

// Shrink the box to the placed curves: each output axis gets the extent of
// the curves projected on that axis's row of the linear map.
void trans_tighten(trans_t *r, const lumaric_path_t *plist) {
  if (!plist) return;
  for (int i = 0; i < 2; i++) {
    lumaric_dpoint_t dir = {r->x[i], r->y[i]};
    interval_t iv;
    path_limits(plist, dir, &iv);
    if (iv.min == iv.max) {
      iv.max = iv.min + 0.5;
      iv.min = iv.min - 0.5;
    }
    r->bb[i] = iv.max - iv.min;
    r->orig[i] = -iv.min;
  }
}
