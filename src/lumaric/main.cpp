// Purpose: entry point of the tracer.
#include <malloc.h>

#include "lumaric/main.h"

int main(int argc, char **argv) {
#ifdef M_ARENA_MAX
  // Fitting threads allocate the curves while the boundary points they
  // release go back to the arena of the thread that traced them; with an
  // arena per thread that memory is never reused and the peak grows with
  // the thread count.  Four shared arenas keep it within a few per cent of
  // a single thread's, and spare many threads most of the waiting for the
  // arenas' locks that two would cost (a fifth of a 300 dpi page's time on
  // 15 threads).
  mallopt(M_ARENA_MAX, 4);
#endif
  return lumaric_main(argc, argv);
}
