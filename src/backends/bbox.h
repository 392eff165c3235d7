// Purpose: exact extent of curves along a direction.
#ifndef LUMARIC_BBOX_H
#define LUMARIC_BBOX_H

#include "backends/trans.h"

void path_limits(const lumaric_path_t *plist, lumaric_dpoint_t dir, interval_t *i);
void bezier_limits(double x0, double x1, double x2, double x3, interval_t *i);

#endif
