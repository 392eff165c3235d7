/* Compiled as C: the conversion library's header is C.  Two outputs are
 * written into memory at the same time, each equal to the same output made
 * alone; the bytes equal what the program writes for the same options, and
 * a bitmap added as such those of its PBM file; the errors carry the
 * program's messages; the frees take null.
 *   convert_check LUMARIC_BIN IMAGE_FILE */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumaric_convert.h"
#include "messages.h"

static int failures = 0;

#define AMBIGUOUS "lumaric: ambiguous backend -- p\n" MSG_BACKEND_CHOICES

#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      failures++;                                                                                  \
    }                                                                                              \
  } while (0)

struct bytes {
  char *data;
  size_t len;
};

static struct bytes read_all(FILE *f) {
  struct bytes b = {NULL, 0};
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    b.data = realloc(b.data, b.len + n);
    memcpy(b.data + b.len, buf, n);
    b.len += n;
  }
  return b;
}

static struct bytes read_file(const char *name) {
  struct bytes b = {NULL, 0};
  FILE *f = fopen(name, "rb");
  if (!f) return b;
  b = read_all(f);
  fclose(f);
  return b;
}

/* What the program writes for these arguments with the image on its
 * standard input. */
static struct bytes program_output(const char *bin, const char *args, const char *image) {
  char cmd[4096];
  struct bytes b;
  FILE *p;
  snprintf(cmd, sizeof cmd, "'%s' %s < '%s'", bin, args, image);
  p = popen(cmd, "r");
  b = read_all(p);
  pclose(p);
  return b;
}

static lumaric_options_t *options(const char *const *pairs) {
  lumaric_options_t *opt = lumaric_options_new();
  CHECK(opt != NULL);
  for (; pairs[0]; pairs += 2) CHECK(lumaric_options_set(opt, pairs[0], pairs[1]) == 0);
  return opt;
}

static int same(const char *data, size_t len, struct bytes want) {
  return data && len == want.len && memcmp(data, want.data, len) == 0;
}

/* The output of the options on the image, made alone; the caller frees it. */
static struct bytes alone(const lumaric_options_t *opt, struct bytes image, int times) {
  struct bytes b = {NULL, 0};
  const char *data;
  int i;
  lumaric_output_t *out = lumaric_output_new(opt, NULL, NULL);
  CHECK(out != NULL);
  for (i = 0; i < times; i++)
    CHECK(lumaric_output_add_image(out, image.data, image.len, NULL) == 0);
  CHECK(lumaric_output_finish(out) == 0);
  data = lumaric_output_data(out, &b.len);
  b.data = malloc(b.len + 1);
  memcpy(b.data, data, b.len);
  lumaric_output_free(out);
  return b;
}

/* The output of the options on the image file equals the program's for
 * these arguments. */
static int same_as_program(const char *bin, const char *args, const char *file,
                           const lumaric_options_t *opt, struct bytes image) {
  struct bytes want = program_output(bin, args, file), got = alone(opt, image, 1);
  int r = same(got.data, got.len, want);
  free(want.data);
  free(got.data);
  return r;
}

/* A bitmap added as such gives the output of its PBM file: a 40 x 30 ring
 * with a dot in it. */
static int bitmap_as_image(const lumaric_options_t *opt) {
  enum { W = 40, H = 30, DY = 2 };
  static lumaric_word map[H * DY];
  static char pbm[16 + H * 5];
  int x, y, r;
  lumaric_bitmap_t bm = {W, H, DY, map};
  struct bytes file, want;
  const char *data;
  size_t len;
  lumaric_output_t *out;
  int n = sprintf(pbm, "P4\n%d %d\n", W, H);
  memset(map, 0, sizeof map);
  memset(pbm + n, 0, H * 5);
  for (y = 0; y < H; y++)
    for (x = 0; x < W; x++) {
      int d = (x - 20) * (x - 20) + (y - 15) * (y - 15);
      if ((d < 144 && d >= 49) || d < 9) {
        map[y * DY + x / 32] |= (lumaric_word)1 << (31 - x % 32);
        pbm[n + (H - 1 - y) * 5 + x / 8] |= (char)(0x80 >> (x % 8));
      }
    }
  file.data = pbm;
  file.len = (size_t)n + H * 5;
  want = alone(opt, file, 1);
  out = lumaric_output_new(opt, NULL, NULL);
  CHECK(out && lumaric_output_add_bitmap(out, &bm) == 0);
  CHECK(lumaric_output_finish(out) == 0);
  data = lumaric_output_data(out, &len);
  r = same(data, len, want) && len > 100;
  lumaric_output_free(out);
  free(want.data);
  return r;
}

int main(int argc, char **argv) {
  static const char *const svg_pairs[] = {"backend", "svg",    "opaque", NULL, "unit",
                                          "3",       "rotate", "30",     NULL};
  static const char *const pdf_pairs[] = {"backend",    "pdf",   "width", "4in",
                                          "turnpolicy", "black", NULL};
  static const char *const eps_pairs[] = {"level3",  NULL,    "longcoding", NULL, "color",
                                          "#ff8000", "tight", NULL,         NULL};
  static const char *const plain_svg_pairs[] = {"backend", "svg", NULL};
  static const char *const colour_pairs[] = {"backend", "svg", "colors", "4", "cutout", NULL, NULL};
  static const char *const gimp_pairs[] = {"palette", "#000000,#ffffff", "backend", "gimppath",
                                           NULL};
  struct bytes image, want_svg, want_pdf, want, got;
  lumaric_options_t *svg, *pdf, *eps, *colour, *bad, *plain;
  lumaric_output_t *a, *b;
  const char *data;
  size_t len;

  if (argc != 3) return 2;
  image = read_file(argv[2]);
  if (!image.data) return 2;

  /* two outputs at once, calls interleaved */
  svg = options(svg_pairs);
  pdf = options(pdf_pairs);
  want_svg = alone(svg, image, 1);
  want_pdf = alone(pdf, image, 2);
  a = lumaric_output_new(svg, NULL, NULL);
  b = lumaric_output_new(pdf, NULL, NULL);
  CHECK(a && b);
  CHECK(lumaric_output_add_image(b, image.data, image.len, "first") == 0);
  CHECK(lumaric_output_add_image(a, image.data, image.len, NULL) == 0);
  CHECK(lumaric_output_add_image(b, image.data, image.len, "second") == 0);
  CHECK(lumaric_output_finish(a) == 0);
  CHECK(lumaric_output_finish(b) == 0);
  data = lumaric_output_data(a, &len);
  CHECK(same(data, len, want_svg));
  data = lumaric_output_data(b, &len);
  CHECK(same(data, len, want_pdf));
  /* a single-page backend takes one input, as the program does with -o */
  CHECK(lumaric_output_add_image(a, image.data, image.len, NULL) == 1);
  lumaric_output_free(a);
  lumaric_output_free(b);

  /* the program's bytes */
  want = program_output(argv[1], "-b svg --opaque -u 3 -A 30", argv[2]);
  CHECK(same(want_svg.data, want_svg.len, want));
  free(want.data);
  eps = options(eps_pairs);
  colour = options(colour_pairs);
  CHECK(same_as_program(argv[1], "-3 -q -C '#ff8000' --tight", argv[2], eps, image));
  CHECK(same_as_program(argv[1], "-b svg --colors 4 --cutout", argv[2], colour, image));
  CHECK(bitmap_as_image(eps));
  CHECK(bitmap_as_image(colour));

  /* errors carry the program's messages */
  bad = lumaric_options_new();
  CHECK(lumaric_options_set(bad, "unit", "ten") == 1 && errno == EINVAL);
  CHECK(strcmp(lumaric_options_error(bad), "lumaric: invalid unit -- ten\n") == 0);
  CHECK(lumaric_options_set(bad, "backend", "p") == 1);
  CHECK(strcmp(lumaric_options_error(bad), AMBIGUOUS) == 0);
  CHECK(lumaric_options_set(bad, "output", "x") == 1);
  CHECK(lumaric_options_set(bad, "opaque", "yes") == 1);
  CHECK(lumaric_options_set(bad, "width", NULL) == 1);
  CHECK(lumaric_options_set(bad, "backend", "svg") == 0);
  CHECK(strcmp(lumaric_options_backend(bad), "svg") == 0);
  CHECK(strcmp(lumaric_options_error(bad), "") == 0);
  /* a value refused leaves the option as it was */
  CHECK(lumaric_options_set(bad, "alphamax", "nan") == 1);
  CHECK(lumaric_options_set(bad, "color", "#12345g") == 1);
  plain = options(plain_svg_pairs);
  want = alone(plain, image, 1);
  got = alone(bad, image, 1);
  CHECK(same(got.data, got.len, want));
  free(want.data);
  free(got.data);
  lumaric_options_free(plain);
  a = lumaric_output_new(bad, NULL, NULL);
  CHECK(lumaric_output_add_image(a, "P7 junk", 7, NULL) == 1);
  CHECK(strcmp(lumaric_output_error(a),
               "lumaric: <memory>: file format not recognized\n" MSG_FORMATS) == 0);
  lumaric_output_free(a);
  a = lumaric_output_new(bad, NULL, NULL);
  CHECK(lumaric_output_add_image(a, "", 0, "empty.pbm") == 1);
  CHECK(strcmp(lumaric_output_error(a), "lumaric: empty.pbm: empty file\n") == 0);
  lumaric_output_free(a);
  /* options that cannot be written together refuse the output */
  lumaric_options_free(colour);
  colour = options(gimp_pairs);
  errno = 0;
  CHECK(lumaric_output_new(colour, NULL, NULL) == NULL && errno == EINVAL);
  CHECK(strcmp(lumaric_options_error(colour), MSG_GIMPPATH_COLOUR) == 0);

  /* the paths of the first image, as the program traces them; colour
   * options are for outputs */
  {
    lumaric_options_t *plain_opt = lumaric_options_new();
    lumaric_state_t *st = lumaric_options_trace(plain_opt, image.data, image.len, NULL);
    CHECK(st != NULL && st->plist != NULL);
    lumaric_state_free(st);
    errno = 0;
    CHECK(lumaric_options_trace(colour, image.data, image.len, NULL) == NULL && errno == EINVAL);
    CHECK(strcmp(lumaric_options_error(colour), "lumaric: trace gives the paths of one colour; "
                                                "colors and palette are for convert\n") == 0);
    errno = 0;
    CHECK(lumaric_options_trace(plain_opt, "P7 junk", 7, "x") == NULL && errno == EINVAL);
    CHECK(strcmp(lumaric_options_error(plain_opt),
                 "lumaric: x: file format not recognized\n" MSG_FORMATS) == 0);
    CHECK(lumaric_options_max_pixels(plain_opt) == 2500000000LL);
    lumaric_options_free(plain_opt);
  }

  /* null-safe frees and calls */
  lumaric_output_free(NULL);
  lumaric_options_free(NULL);
  CHECK(lumaric_output_finish(NULL) == 1);
  CHECK(lumaric_output_data(NULL, &len) == NULL && len == 0);

  lumaric_options_free(bad);
  lumaric_options_free(svg);
  lumaric_options_free(pdf);
  lumaric_options_free(eps);
  lumaric_options_free(colour);
  free(want_svg.data);
  free(want_pdf.data);
  free(image.data);
  return failures ? 1 : 0;
}
