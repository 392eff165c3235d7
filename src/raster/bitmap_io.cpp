// Placeholder until the reader lands.
#include "bitmap_io.h"

const char *bm_read_error = nullptr;
int bm_read(FILE *, double, lumaric_bitmap_t **) { return -3; }
void bm_writepbm(FILE *, const lumaric_bitmap_t *) {}
int bm_print(FILE *, const lumaric_bitmap_t *) { return 0; }
