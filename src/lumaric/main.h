// Purpose: the tracer's entry point.
#ifndef LUMARIC_MAIN_H
#define LUMARIC_MAIN_H

#include "lumaric/info.h"
#include "lumaric/progress_bar.h"

// The whole program: parse the command line, run the file loop; returns the
// exit status (failures exit directly).
int lumaric_main(int argc, char **argv);

// The allocator's settings of the program (and of the benchmarks that time
// it), made before anything is allocated on a thread.
void lumaric_allocator_setup();

#endif
