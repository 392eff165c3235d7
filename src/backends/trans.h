// Purpose: placement of traced coordinates in output coordinates, and exact
// bounding boxes of curves.
#ifndef LUMARIC_TRANS_H
#define LUMARIC_TRANS_H

#include "zedadivudo/zedadivudo.h"

struct trans_s {
  double bb[2];   // size of the bounding box in output units
  double orig[2]; // output position of traced (0, 0)
  double x[2];    // output displacement of one traced x unit
  double y[2];    // output displacement of one traced y unit
  double scalex, scaley;
};
typedef struct trans_s trans_t;

struct interval_s {
  double min, max;
};
typedef struct interval_s interval_t;

void trans_from_rect(trans_t *r, double w, double h);
void trans_rescale(trans_t *r, double sc);
void trans_scale_to_size(trans_t *r, double w, double h);
void trans_rotate(trans_t *r, double alpha);
void trans_tighten(trans_t *r, const lumaric_path_t *plist);

// Output position of the traced point p.
inline lumaric_dpoint_t trans(lumaric_dpoint_t p, const trans_t *t) {
  lumaric_dpoint_t res;
  res.x = t->orig[0] + p.x * t->x[0] + p.y * t->y[0];
  res.y = t->orig[1] + p.x * t->x[1] + p.y * t->y[1];
  return res;
}

#endif
