// Purpose: the stream encoders under the PostScript, EPS and PDF writers.
// Each writes the piece s (len bytes) to f, clear (filter 0) or as part of a
// filtered stretch (filter 1), and returns the bytes it wrote to f.
#ifndef LUMARIC_FLATE_H
#define LUMARIC_FLATE_H

#include <cstdio>

int dummy_xship(FILE *f, int filter, const char *s, int len);
int pdf_xship(FILE *f, int filter, const char *s, int len);
int flate_xship(FILE *f, int filter, const char *s, int len);
int lzw_xship(FILE *f, int filter, const char *s, int len);
int a85_xship(FILE *f, int filter, const char *s, int len);

#endif
