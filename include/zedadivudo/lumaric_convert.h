/* Purpose: the whole conversion as a C library: image file bytes (any
 * format the program reads) or a bitmap in, plus options, and the bytes of
 * any output format out, into memory, a callback or a FILE stream.  The
 * bytes are those the lumaric program writes for the same options.
 *
 * Use:
 *   lumaric_options_t *opt = lumaric_options_new();
 *   lumaric_options_set(opt, "backend", "svg");
 *   lumaric_options_set(opt, "opaque", NULL);
 *   lumaric_output_t *out = lumaric_output_new(opt, NULL, NULL);  (memory)
 *   lumaric_output_add_image(out, bytes, len, NULL);   (once per input)
 *   lumaric_output_finish(out);
 *   data = lumaric_output_data(out, &size);
 *   lumaric_output_free(out); lumaric_options_free(opt);
 *
 * Results: 0 for success; 1 for a failure, with errno set and the message
 * the program would print (one or more lines, each ending in a newline) from
 * lumaric_options_error or lumaric_output_error.  Constructors return null
 * with errno set.  Every free function accepts null.  Objects are not shared
 * between threads, but any number of them can be used at the same time.
 *
 * Library: liblumaric (pkg-config lumaric, CMake zedadivudo::lumaric), which
 * holds the tracing engine too and exports the functions of zedadivudo.h
 * and zedadivudo_colour.h besides these. */
#ifndef LUMARIC_CONVERT_H
#define LUMARIC_CONVERT_H

#include <stddef.h>
#include <stdio.h>

#include "zedadivudo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Conversion options, with the program's defaults (backend "eps"). */
typedef struct lumaric_options_s lumaric_options_t;

LUMARIC_API lumaric_options_t *lumaric_options_new(void);
LUMARIC_API void lumaric_options_free(lumaric_options_t *opt);

/* Sets one option as the command line would: name is the program's long
 * option name without the dashes ("backend", "width", "turnpolicy", ...),
 * value its argument, or null for an option without one ("opaque",
 * "longcoding", "level3", ...).  The options that are not about the
 * conversion (help, version, license, show-defaults, list-backends,
 * output, progress, tty) are refused like unknown ones.  1 on an invalid name or value,
 * which leaves the options as they were. */
LUMARIC_API int lumaric_options_set(lumaric_options_t *opt, const char *name, const char *value);

/* The message of the last failed lumaric_options_set, or of the last
 * lumaric_output_new that refused the options together (a backend that
 * cannot hold colour layers), or "". */
LUMARIC_API const char *lumaric_options_error(const lumaric_options_t *opt);

/* The selected backend's name, whether it takes several images, and the
 * suffix of the output file names the program derives (".svg", ...). */
LUMARIC_API const char *lumaric_options_backend(const lumaric_options_t *opt);
LUMARIC_API int lumaric_options_multipage(const lumaric_options_t *opt);
LUMARIC_API const char *lumaric_options_suffix(const lumaric_options_t *opt);

/* The most pixels of one image that the options read (max-pixels); 0 for
 * null options. */
LUMARIC_API long long lumaric_options_max_pixels(const lumaric_options_t *opt);

/* Traces the first image of an input (file bytes, as for
 * lumaric_output_add_image) as the program traces it under the options
 * (threshold, invert, the tracing parameters; with centerline the strokes
 * in state->strokes) and gives its paths in a state that lumaric_state_free
 * releases.  Null with errno set and the
 * message in lumaric_options_error on failure; the colour options (colors,
 * palette) are refused before anything is read, their layers are written
 * by outputs only. */
LUMARIC_API lumaric_state_t *lumaric_options_trace(const lumaric_options_t *opt, const void *bytes,
                                                   size_t len, const char *name);

/* Where an output's bytes go besides memory: 0, or -1 with errno set. */
typedef int (*lumaric_write_f)(void *ctx, const char *data, size_t len);

/* One output file being written, with a copy of the options.  With write
 * null the bytes collect in memory; otherwise they go to write(ctx, ...).
 * The file's beginning is written at once. */
typedef struct lumaric_output_s lumaric_output_t;

LUMARIC_API lumaric_output_t *lumaric_output_new(const lumaric_options_t *opt,
                                                 lumaric_write_f write, void *ctx);
/* The same, writing to an open stream (which stays open). */
LUMARIC_API lumaric_output_t *lumaric_output_new_file(const lumaric_options_t *opt, FILE *f);
LUMARIC_API void lumaric_output_free(lumaric_output_t *out);

/* Reads the images of one input (file bytes) and writes one page each; a
 * backend that is not multi-page takes only the first image, and only one
 * input.  name is the input's name in messages (null: "<memory>").  Warnings
 * (a premature end, junk after an image) are no failures; they are kept in
 * lumaric_output_warnings. */
LUMARIC_API int lumaric_output_add_image(lumaric_output_t *out, const void *bytes, size_t len,
                                         const char *name);

/* Traces one bitmap and writes it as one page (the threshold and invert
 * options apply as to a read image; colour layers trace its black and
 * white). */
LUMARIC_API int lumaric_output_add_bitmap(lumaric_output_t *out, const lumaric_bitmap_t *bm);

/* Writes the end of the file; nothing can be added afterwards. */
LUMARIC_API int lumaric_output_finish(lumaric_output_t *out);

/* The bytes collected in memory so far (size in *len); null for other
 * outputs.  Valid until the next call on out. */
LUMARIC_API const char *lumaric_output_data(const lumaric_output_t *out, size_t *len);

/* The message of the last failure, or "". */
LUMARIC_API const char *lumaric_output_error(const lumaric_output_t *out);

/* The warning lines printed so far, or "". */
LUMARIC_API const char *lumaric_output_warnings(const lumaric_output_t *out);

#ifdef __cplusplus
}
#endif

#endif
