// Purpose: the tracer's options record, backend table rows and per-image
// geometry, read by the driver and every backend.
#ifndef LUMARIC_MAIN_H
#define LUMARIC_MAIN_H

#include <cstdio>

#include "lumaric_version.h"
#include "progress_bar.h"
#include "trans.h"
#include "zedadivudo.h"

// The creator text written into every output file: the program with its
// version and the creator credit.
#define LUMARIC_NAME_VERSION "lumaric " LUMARIC_VERSION
#define LUMARIC_CREATOR LUMARIC_NAME_VERSION ", written by the lumaric developers"

// Marker for "not given" in dimension, resolution, scale and margin fields.
constexpr double UNSET = 1e30;

struct dim_s {
  double x; // the number
  double d; // unit size in points; 0: the backend's default unit
};
typedef struct dim_s dim_t;

struct imginfo_s {
  int pixwidth, pixheight;       // input bitmap size (0 replaced by 1)
  double width, height;          // image size in output units, before rotation
  double lmar, rmar, tmar, bmar; // margins in output units
  trans_t trans;                 // placement of traced coordinates
};
typedef struct imginfo_s imginfo_t;

struct backend_s {
  const char *name;
  const char *ext;
  int fixed; // fixed page size
  int pixel; // measured in pixels
  int multi; // several images per file
  int (*init_f)(FILE *fout);
  int (*page_f)(FILE *fout, lumaric_path_t *plist, imginfo_t *imginfo);
  int (*term_f)(FILE *fout);
  int opticurve; // 0: joined curves are not allowed
};
typedef struct backend_s backend_t;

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
  int opaque;
  int grouping;
  int progress;
  const progress_bar_t *progress_bar;
};
typedef struct info_s info_t;

extern info_t info;

// The backend table, ended by a row whose name is null.
extern const backend_t backend[];

// The whole program: parse the command line, run the file loop; returns the
// exit status (failures exit directly).
int lumaric_main(int argc, char **argv);

#endif
