// Purpose: the tracer's options record: what the command line (or a caller
// of the conversion library) chose, from which the page geometry and the
// writers' settings are made.
#ifndef LUMARIC_INFO_H
#define LUMARIC_INFO_H

#include "backends/writer.h"
#include "zedadivudo/zedadivudo.h"

// Marker for "not given" in dimension, resolution, scale and margin fields.
constexpr double UNSET = 1e30;

struct dim_s {
  double x; // the number
  double d; // unit size in points; 0: the backend's default unit
};
typedef struct dim_s dim_t;

struct progress_bar_s;

struct info_s {
  const backend_t *backend;
  lumaric_param_t *param;
  int debug;
  dim_t width_d;
  dim_t height_d;
  double rx, ry;
  double sx, sy;
  double stretch;
  dim_t lmar_d, rmar_d, tmar_d, bmar_d;
  double angle;
  int paperwidth, paperheight;
  int tight;
  double unit;
  int compress;
  int pslevel;
  int color;
  int fillcolor;
  double gamma;
  int longcoding;
  char *outfile;
  char **infiles;
  int infilecount;
  int some_infiles;
  double blacklevel;
  int invert;
  int background;       // 0xRRGGBB under transparent pixels
  long long max_pixels; // the most pixels of one image read
  int opaque;
  int grouping;
  int progress;
  const struct progress_bar_s *progress_bar;
  int colors;              // colour layers: number of colours; 0: bilevel
  int npalette;            // colour layers in these fixed colours; 0: none
  uint32_t palette[256];   // 0xRRGGBB
  int cutout;              // colour layers that do not overlap
  int region_colors;       // colour layers: each region in its own mean colour
  int centerline;          // strokes along the lines' middle
  dim_t stroke_width;      // one width for every stroke; x 0: measured
  double max_stroke_width; // wider regions stay filled, in pixels; 0: automatic
};
typedef struct info_s info_t;

// The options trace in colour layers (--colors or --palette).
inline bool info_colour(const info_t *o) { return o->colors > 0 || o->npalette > 0; }

// The writers' settings from the options (and the tracing parameters).
writer_settings_t writer_settings(const info_t *o);

#endif
