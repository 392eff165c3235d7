// Placeholder until the greymap module lands.
#include "greymap.h"

#include <cstdlib>

const char *gm_read_error = nullptr;
greymap_t *gm_new(int, int) { return nullptr; }
void gm_free(greymap_t *gm) { std::free(gm); }
greymap_t *gm_dup(const greymap_t *) { return nullptr; }
void gm_clear(greymap_t *, int) {}
int gm_read(FILE *, greymap_t **) { return -3; }
int gm_writepgm(FILE *, const greymap_t *, const char *, int, int, double) { return 0; }
int gm_print(FILE *, const greymap_t *) { return 0; }
