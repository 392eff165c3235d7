// Purpose: entry point of the tracer.
#include <malloc.h>

#include "lumaric/main.h"

int main(int argc, char **argv) {
#ifdef M_ARENA_MAX
  // Fitting threads allocate the curves while the boundary points they
  // release go back to the arena of the thread that read the image; with
  // an arena per thread that memory is never reused and the peak grows
  // with the thread count.  Two shared arenas keep it within a tenth or so of
  // a single thread's, at no measurable cost in speed.
  mallopt(M_ARENA_MAX, 2);
#endif
  return lumaric_main(argc, argv);
}
