// Purpose: the tracer's one options record and its entry point.
#ifndef LUMARIC_MAIN_H
#define LUMARIC_MAIN_H

#include "backends/info.h"
#include "lumaric/progress_bar.h"

extern info_t info;

// The whole program: parse the command line, run the file loop; returns the
// exit status (failures exit directly).
int lumaric_main(int argc, char **argv);

#endif
