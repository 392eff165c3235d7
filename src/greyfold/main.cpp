// Purpose: entry point of the preprocessor.
#include "greyfold/greyfold.h"

int main(int argc, char **argv) { return greyfold::greyfold_main(argc, argv); }
