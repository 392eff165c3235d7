// Placeholder until the encoders land: every encoder passes bytes through.
#include "flate.h"

int dummy_xship(FILE *f, int, const char *s, int len) { return (int)fwrite(s, 1, (size_t)len, f); }
int pdf_xship(FILE *f, int filter, const char *s, int len) { return dummy_xship(f, filter, s, len); }
int flate_xship(FILE *f, int filter, const char *s, int len) { return dummy_xship(f, filter, s, len); }
int lzw_xship(FILE *f, int filter, const char *s, int len) { return dummy_xship(f, filter, s, len); }
int a85_xship(FILE *f, int filter, const char *s, int len) { return dummy_xship(f, filter, s, len); }
