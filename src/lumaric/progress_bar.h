// Purpose: the progress bars drawn on standard error while tracing.
#ifndef LUMARIC_PROGRESS_BAR_H
#define LUMARIC_PROGRESS_BAR_H

#include "zedadivudo/zedadivudo.h"

// Call term once, and only after init returned 0: it frees the state that init left in prog->data.
struct progress_bar_s {
  int (*init)(lumaric_progress_t *prog, const char *filename, int count);
  void (*term)(lumaric_progress_t *prog);
};
typedef struct progress_bar_s progress_bar_t;

namespace lumaric_internal {
extern const progress_bar_t progress_bar_vt100;
}
using lumaric_internal::progress_bar_vt100;
namespace lumaric_internal {
// At 40 ticks a row, progress 0.5 has printed 20 characters, never taken back.
extern const progress_bar_t progress_bar_simplified;
}
using lumaric_internal::progress_bar_simplified;

#endif
