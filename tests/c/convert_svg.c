/* A program of a user of the installed conversion library, compiled as C:
 * converts one image file to SVG in memory and writes the bytes to standard
 * output, as "lumaric -s < IMAGE_FILE" does; failures print the library's
 * message.
 *   convert_svg IMAGE_FILE */
#include <stdio.h>
#include <stdlib.h>

#include "lumaric_convert.h"

int main(int argc, char **argv) {
  char *bytes = NULL, *grown;
  size_t len = 0, n, size = 0;
  const char *data;
  FILE *f;
  lumaric_options_t *opt;
  lumaric_output_t *out;
  int status = 0;

  if (argc != 2 || !(f = fopen(argv[1], "rb"))) return 2;
  do {
    if (!(grown = realloc(bytes, len + 65536))) return 2;
    bytes = grown;
    n = fread(bytes + len, 1, 65536, f);
    len += n;
  } while (n > 0);
  fclose(f);

  opt = lumaric_options_new();
  if (!opt || lumaric_options_set(opt, "backend", "svg")) return 2;
  out = lumaric_output_new(opt, NULL, NULL);
  if (!out) return 2;
  if (lumaric_output_add_image(out, bytes, len, NULL) || lumaric_output_finish(out)) {
    fputs(lumaric_output_error(out), stderr);
    status = 1;
  } else {
    data = lumaric_output_data(out, &size);
    fwrite(data, 1, size, stdout);
  }
  lumaric_output_free(out);
  lumaric_options_free(opt);
  free(bytes);
  return status;
}
