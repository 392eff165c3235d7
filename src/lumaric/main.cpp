// Purpose: entry point of the tracer.
#include "lumaric/main.h"

int main(int argc, char **argv) {
  lumaric_allocator_setup();
  return lumaric_main(argc, argv);
}
