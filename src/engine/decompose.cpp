// Placeholder until path decomposition lands: finds no paths.
#include "decompose.h"

int bm_to_pathlist(const lumaric_bitmap_t *, path_t **plistp, const lumaric_param_t *,
                   progress_t *progress) {
  *plistp = nullptr;
  progress_report(1.0, progress);
  return 0;
}
