/* Purpose: the message texts that several tests expect, in one place; a C
 * header, so that the C checks share it with the C++ tests. */
#ifndef LUMARIC_TEST_MESSAGES_H
#define LUMARIC_TEST_MESSAGES_H

/* After "file format not recognized", in both programs. */
#define MSG_FORMATS "Possible input file formats are: pnm (pbm, pgm, ppm), bmp, png, jpeg, tiff.\n"

/* After an unrecognized or ambiguous backend name. */
#define MSG_BACKEND_CHOICES                                                                        \
  "Use one of: svg, pdf, pdfpage, eps, postscript, ps, dxf, geojson, pgm, \n"                      \
  "gimppath, xfig.\n"

/* Colour layers with the backend that holds no colour. */
#define MSG_GIMPPATH_COLOUR                                                                        \
  "lumaric: the gimppath backend holds one path without colour; it cannot be used with "           \
  "--colors or --palette\n"

#endif
