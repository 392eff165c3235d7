// Purpose: progress sub-ranges, so that decomposition and fitting report on
// one scale.  Formulas keep their written order.
#ifndef LUMARIC_PROGRESS_H
#define LUMARIC_PROGRESS_H

#include "zedadivudo/zedadivudo.h"

struct progress_s {
  void (*callback)(double progress, void *data);
  void *data;
  double min, max;
  double epsilon;
  double b;      // end of a disabled sub-range, in the parent's 0..1 terms
  double d_prev; // last value reported, in min..max terms
};
typedef struct progress_s progress_t;

// Report the fraction d (0..1) of the work.
inline void progress_report(double d, progress_t *prog) {
  if (!prog->callback) return;
  double ds = prog->min * (1 - d) + prog->max * d;
  if (d == 1.0 || ds >= prog->d_prev + prog->epsilon) {
    prog->callback(ds, prog->data);
    prog->d_prev = ds;
  }
}

// Enter the sub-range a..b of parent.
inline void progress_range_enter(double a, double b, progress_t *parent, progress_t *child) {
  if (!parent->callback) {
    child->callback = nullptr;
    return;
  }
  double min = parent->min * (1 - a) + parent->max * a;
  double max = parent->min * (1 - b) + parent->max * b;
  if (max - min < parent->epsilon) {
    child->callback = nullptr;
    child->b = b;
  } else {
    child->callback = parent->callback;
    child->data = parent->data;
    child->epsilon = parent->epsilon;
    child->min = min;
    child->max = max;
    child->d_prev = parent->d_prev;
  }
}

inline void progress_range_leave(progress_t *parent, progress_t *child) {
  if (!parent->callback) return;
  if (!child->callback)
    progress_report(child->b, parent);
  else
    parent->d_prev = child->d_prev;
}

#endif
