// Purpose: entry point of the tracer.
#include "main.h"

int main(int argc, char **argv) { return lumaric_main(argc, argv); }
