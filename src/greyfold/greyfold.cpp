// Placeholder until the preprocessor lands.
#include "greyfold.h"

namespace greyfold {
int greyfold_main(int, char **) { return 0; }
} // namespace greyfold
