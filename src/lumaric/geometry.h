// Purpose: the per-image page geometry: output size, margins and placement of
// the traced coordinates, computed from the options record.
#ifndef LUMARIC_GEOMETRY_H
#define LUMARIC_GEOMETRY_H

#include "lumaric/info.h"

// Fill imginfo from the options o (with o->backend).  pixwidth and
// pixheight must hold the bitmap's size; plist is read for --tight.
void calc_dimensions(const info_t *o, imginfo_t *imginfo, const lumaric_path_t *plist);

#endif
