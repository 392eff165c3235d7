// Purpose: the per-image page geometry: output size, margins and placement of
// the traced coordinates, computed from the options record.
#ifndef LUMARIC_GEOMETRY_H
#define LUMARIC_GEOMETRY_H

#include "main.h"

// Fill imginfo from info.  pixwidth and pixheight must hold the bitmap's
// size; plist is read for --tight.
void calc_dimensions(imginfo_t *imginfo, lumaric_path_t *plist);

#endif
