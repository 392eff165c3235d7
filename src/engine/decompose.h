// Purpose: path decomposition, the first stage of tracing.
#ifndef LUMARIC_DECOMPOSE_H
#define LUMARIC_DECOMPOSE_H

#include "curve.h"
#include "progress.h"

// Decompose bm into the path list and tree; 0, or -1 with errno set.
int bm_to_pathlist(const lumaric_bitmap_t *bm, path_t **plistp, const lumaric_param_t *param,
                   progress_t *progress);

#endif
