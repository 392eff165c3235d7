// Purpose: the preprocessor's program, in its own namespace so that its
// options record does not meet the tracer's in tests that link both.
#ifndef GREYFOLD_GREYFOLD_H
#define GREYFOLD_GREYFOLD_H

namespace greyfold {

// The whole program; returns the exit status (failures exit directly).
int greyfold_main(int argc, char **argv);

} // namespace greyfold

#endif
