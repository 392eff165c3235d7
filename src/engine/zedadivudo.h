/* zedadivudo: trace bilevel bitmaps into closed outlines of cubic Bezier
 * segments and corners.  Public interface; usable from C and C++. */
#ifndef ZEDADIVUDO_H
#define ZEDADIVUDO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A bitmap word: 32 pixels, the most significant bit is the leftmost. */
typedef uint32_t lumaric_word;

/* Bilevel bitmap; row 0 is the bottom row, row y starts at map + y*dy. */
struct lumaric_bitmap_s {
  int32_t w, h;      /* width and height in pixels */
  int32_t dy;        /* signed row stride in words */
  lumaric_word *map; /* start of row 0 */
};
typedef struct lumaric_bitmap_s lumaric_bitmap_t;

/* Turn policies: how decomposition resolves ambiguous configurations. */
#define TURN_BLACK 0
#define TURN_WHITE 1
#define TURN_LEFT 2
#define TURN_RIGHT 3
#define TURN_MINORITY 4
#define TURN_MAJORITY 5
#define TURN_RANDOM 6

/* Progress reporting. */
struct lumaric_progress_s {
  void (*callback)(double progress, void *data); /* null: no reports */
  void *data;                                    /* passed back to the callback */
  double min;                                    /* value for no work done */
  double max;                                    /* value for all work done */
  double epsilon;                                /* smallest increase worth reporting */
};
typedef struct lumaric_progress_s lumaric_progress_t;

/* Tracing parameters. */
struct lumaric_param_s {
  int32_t turdsize;    /* discard paths of at most this many pixels */
  int32_t turnpolicy;  /* TURN_* */
  double alphamax;     /* corner threshold */
  int32_t opticurve;   /* nonzero: join segments */
  double opttolerance; /* tolerance of joining */
  lumaric_progress_t progress;
};
typedef struct lumaric_param_s lumaric_param_t;

struct lumaric_dpoint_s {
  double x, y;
};
typedef struct lumaric_dpoint_s lumaric_dpoint_t;

/* Segment tags. */
#define TAG_CURVE 1
#define TAG_CORNER 2

/* Closed curve of n segments; segment 0 starts at c[n-1][2]. */
struct lumaric_curve_s {
  int32_t n;
  int32_t *tag;
  lumaric_dpoint_t (*c)[3];
};
typedef struct lumaric_curve_s lumaric_curve_t;

struct lumaric_privpath_s;
typedef struct lumaric_privpath_s lumaric_privpath_t;

/* One traced path; next is the flat list, childlist/sibling the tree. */
struct lumaric_path_s {
  int32_t area;
  int32_t sign; /* '+' outer boundary, '-' hole */
  lumaric_curve_t curve;
  struct lumaric_path_s *next;
  struct lumaric_path_s *childlist;
  struct lumaric_path_s *sibling;
  lumaric_privpath_t *priv;
};
typedef struct lumaric_path_s lumaric_path_t;

#define TRACE_OK 0
#define TRACE_INCOMPLETE 1

struct lumaric_privstate_s;
typedef struct lumaric_privstate_s lumaric_privstate_t;

struct lumaric_state_s {
  int32_t status; /* TRACE_OK or TRACE_INCOMPLETE */
  lumaric_path_t *plist;
  lumaric_privstate_t *priv; /* always null */
};
typedef struct lumaric_state_s lumaric_state_t;

/* New parameter record with the defaults, or null (errno set). */
lumaric_param_t *lumaric_param_default(void);

/* Trace a bitmap; null on failure with errno set. */
lumaric_state_t *lumaric_trace(const lumaric_param_t *param, const lumaric_bitmap_t *bm);

void lumaric_state_free(lumaric_state_t *st);
void lumaric_param_free(lumaric_param_t *p);

/* "zedadivudo 1.16" */
const char *lumaric_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEDADIVUDO_H */
