/* zedadivudo colour tracing: a colour image becomes layers of one colour
 * each, every layer traced into outlines.  Public interface; usable from C
 * and C++. */
#ifndef ZEDADIVUDO_COLOUR_H
#define ZEDADIVUDO_COLOUR_H

#include <stddef.h>
#include <stdint.h>

#include "zedadivudo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layer orders (how the layers are stacked, bottom first). */
#define LAYER_ORDER_AREA 0      /* largest colour at the bottom (default) */
#define LAYER_ORDER_LIGHTNESS 1 /* lightest colour at the bottom */

/* Colour options. */
struct lumaric_colour_param_s {
  int32_t colors;          /* 2 to 256: the number of colours to choose */
  int32_t npalette;        /* 1 to 256: use palette[] instead; 0: choose colours */
  const uint32_t *palette; /* fixed colours as 0xRRGGBB */
  int32_t cutout;          /* 0: stacked layers; nonzero: each region written once */
  int32_t order;           /* LAYER_ORDER_* */
  int32_t region_colors;   /* nonzero: each region also gets the mean colour of its pixels */
};
typedef struct lumaric_colour_param_s lumaric_colour_param_t;

/* One layer: its colour and its traced paths.  In stacked mode a layer's
 * outlines enclose its own pixels and reach under the layers above it (the
 * bottom layer covers the whole image); in cut-out mode they enclose its own
 * pixels only. */
struct lumaric_layer_s {
  uint32_t color;        /* 0xRRGGBB */
  int64_t pixels;        /* pixels of this colour */
  lumaric_path_t *plist; /* the traced paths, as lumaric_trace returns them */
  /* With region_colors: per path of plist, in `next` order, the mean colour
   * (0xRRGGBB) of this layer's pixels in the region an outer path bounds
   * with its holes (0 for holes); otherwise null. */
  const uint32_t *region_color;
};
typedef struct lumaric_layer_s lumaric_layer_t;

struct lumaric_layers_s {
  int32_t n;              /* number of layers */
  lumaric_layer_t *layer; /* bottom layer first */
  void *priv;             /* owned tracing results */
};
typedef struct lumaric_layers_s lumaric_layers_t;

/* Defaults: 16 colours, stacked by area, no region colours. */
LUMARIC_API void lumaric_colour_param_init(lumaric_colour_param_t *cp);

/* The work runs on param->threads threads (0: every core), each layer
 * traced on one of them.  Progress (param->progress) is reported on the
 * calling thread, after the palette is chosen and at the end. */

/* Trace an image of w x h pixels, rows top first, row y at pixels +
 * y*stride (stride in bytes, may be negative), each pixel `channels` bytes:
 * 3 for RGB, 4 for RGBA (alpha below 128 is transparent, in no layer).
 * param->turdsize removes regions of at most that many pixels by giving
 * them the colour of their longest neighbour (of equally long ones, the
 * nearest colour), so no hole opens.  Null on
 * failure with errno set (EINVAL for bad arguments, ENOMEM).  The result
 * does not depend on the number of threads. */
LUMARIC_API lumaric_layers_t *lumaric_trace_colour(const lumaric_param_t *param,
                                                   const lumaric_colour_param_t *cp,
                                                   const uint8_t *pixels, int32_t w, int32_t h,
                                                   ptrdiff_t stride, int32_t channels);

/* Release a result; null is allowed. */
LUMARIC_API void lumaric_layers_free(lumaric_layers_t *layers);

#ifdef __cplusplus
}
#endif

#endif /* ZEDADIVUDO_COLOUR_H */
