// Purpose: the tracer's options record: what the command line (or a caller
// of the conversion library) chose, from which the page geometry and the
// writers' settings are made.
#ifndef LUMARIC_INFO_H
#define LUMARIC_INFO_H

#include <vector>

#include "backends/writer.h"
#include "cli/batch.h"
#include "raster/read_limits.h"
#include "zedadivudo/zedadivudo.h"

// Marker for "not given" in dimension, resolution, scale and margin fields.
constexpr double UNSET = 1e30;

struct dim_s {
  double x; // the number
  double d; // unit size in points; 0: the backend's default unit
};
typedef struct dim_s dim_t;

struct progress_bar_s;

// Where a georeferenced backend's coordinates come from: a GeoTIFF's own
// keys (pixels without them), pixels, the world file beside the input, or a
// transform given (a world file named or six numbers).
enum { GEOREF_OWN, GEOREF_NONE, GEOREF_WORLD, GEOREF_GIVEN };

// The defaults of every field are here; the writers' settings take theirs
// from the writers' own, the tracing parameters from the tracing library.
struct info_s {
  const backend_t *backend = nullptr; // the options' defaults name eps
  lumaric_param_t *param = nullptr;
  int debug = writer_defaults.debug;
  dim_t width_d = {UNSET, 0};
  dim_t height_d = {UNSET, 0};
  double rx = UNSET, ry = UNSET;
  double sx = UNSET, sy = UNSET;
  double stretch = 1;
  dim_t lmar_d = {UNSET, 0}, rmar_d = {UNSET, 0}, tmar_d = {UNSET, 0}, bmar_d = {UNSET, 0};
  double angle = writer_defaults.angle;
  int paperwidth = writer_defaults.paperwidth, paperheight = writer_defaults.paperheight;
  int tight = 0;
  double unit = writer_defaults.unit;
  int compress = writer_defaults.compress;
  int pslevel = writer_defaults.pslevel;
  int fast_compress = writer_defaults.fast_compress;
  int color = writer_defaults.color;
  int fillcolor = writer_defaults.fillcolor;
  double gamma = writer_defaults.gamma;
  int longcoding = writer_defaults.longcoding;
  char *outfile = nullptr;
  char **infiles = nullptr;
  int infilecount = 0;
  int some_infiles = 0;
  double blacklevel = 0.5;
  int invert = 0;
  int background = 0xffffff;                 // 0xRRGGBB under transparent pixels
  long long max_pixels = DEFAULT_MAX_PIXELS; // the most pixels of one image read
  long long max_memory = 0; // bytes a read may hold; 0: what the system has available
  int opaque = writer_defaults.opaque;
  int grouping = writer_defaults.grouping;
  int progress = 0;
  const struct progress_bar_s *progress_bar = nullptr; // the options' defaults name vt100
  int colors = 0;                // colour layers: number of colours; 0: bilevel
  int npalette = 0;              // colour layers in these fixed colours; 0: none
  uint32_t palette[256] = {};    // 0xRRGGBB
  int cutout = 0;                // colour layers that do not overlap
  int region_colors = 0;         // colour layers: each region in its own mean colour
  int valid_polygons = 0;        // GeoJSON: polygons valid under the OGC rules
  int georef_mode = GEOREF_OWN;  // where GeoJSON and DXF coordinates come from
  georef_t georef;               // GEOREF_GIVEN: the transform
  int centerline = 0;            // strokes along the lines' middle
  dim_t stroke_width = {0, 0};   // one width for every stroke; x 0: measured
  double max_stroke_width = 0;   // wider regions stay filled, in pixels; 0: automatic
  batch_options_t batch;         // runs of many inputs
  int classes = 0;               // GeoJSON: one region per 4-connected area of one value
  std::vector<int> class_values; // --classes: the values traced; empty: all
  int nodata = -1;               // --classes: the value left out; -1: the file's own
  int pixel_edges = 0;           // --classes: boundaries along the pixel edges, not fitted
  // The program ends once the run's pages are written: the last page's
  // paths are left for the exit to reclaim, which frees them at no cost.
  bool exit_follows = false;
};
typedef struct info_s info_t;

// The options trace in colour layers (--colors or --palette).
inline bool info_colour(const info_t *o) { return o->colors > 0 || o->npalette > 0; }

// The centreline tracing parameters of the options (a stroke width given
// in a unit of length is set on the strokes once the page is placed).
lumaric_centerline_param_t centerline_param(const info_t *o);

// The writers' settings from the options (and the tracing parameters).
writer_settings_t writer_settings(const info_t *o);

#endif
