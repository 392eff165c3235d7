/* zedadivudo: trace bilevel bitmaps into closed outlines of cubic Bezier
 * segments and corners.  Public interface; usable from C and C++.
 *
 * Use: get a parameter record from lumaric_param_default, change what you
 * need, call lumaric_trace once per bitmap, walk state->plist, release the
 * state with lumaric_state_free and the parameters with lumaric_param_free.
 *
 * Every name the library exports begins with "lumaric_".  Coordinates are in
 * pixel units of the bitmap with y pointing up: pixel (x, y) covers the unit
 * square from (x, y) to (x + 1, y + 1).
 *
 * Thread safety: the library keeps no mutable global state.  Calls on
 * different states are independent and may run at the same time on
 * different threads; one parameter record and one bitmap may be shared by
 * such calls, since lumaric_trace only reads them.  A state must not be
 * freed while another thread reads it.  The progress callback is called
 * synchronously, on the thread that called lumaric_trace, before it
 * returns. */
#ifndef ZEDADIVUDO_H
#define ZEDADIVUDO_H

#include <stdint.h>

/* Marks the functions the shared library exports; everything else in it is
 * hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define LUMARIC_API __attribute__((visibility("default")))
#else
#define LUMARIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A bitmap word: 32 pixels, the most significant bit is the leftmost. */
typedef uint32_t lumaric_word;

/* Bilevel bitmap.  A set bit is a black (foreground) pixel.  Pixel (x, y) is
 * bit 31 - x % 32 of word x / 32 of row y.  Row 0 is the bottom row of the
 * picture; row y starts at map + y * dy, so a negative dy (rows stored top
 * row first, map pointing at the last row in memory) is as valid as a
 * positive one.  The bits of a row's last word beyond column w - 1 may hold
 * anything.  Preconditions for lumaric_trace:
 * - w >= 0 and h >= 0;
 * - |dy| >= (w + 31) / 32, the words one row needs (dy may be 0 when w is 0);
 * - map is not null unless |dy| * h is 0, and the |dy| * h words of the
 *   rows are readable. */
struct lumaric_bitmap_s {
  int32_t w, h;      /* width and height in pixels */
  int32_t dy;        /* signed row stride in words */
  lumaric_word *map; /* start of row 0 */
};
typedef struct lumaric_bitmap_s lumaric_bitmap_t;

/* Turn policies: how decomposition resolves an ambiguous configuration
 * (two black and two white pixels meeting diagonally at a corner). */
#define TURN_BLACK 0    /* join the black pixels */
#define TURN_WHITE 1    /* join the white pixels */
#define TURN_LEFT 2     /* always turn left */
#define TURN_RIGHT 3    /* always turn right */
#define TURN_MINORITY 4 /* favour the colour that is rarer nearby */
#define TURN_MAJORITY 5 /* favour the colour that is more common nearby */
#define TURN_RANDOM 6   /* choose pseudo-randomly, the same way every run */

/* Progress reporting.  During lumaric_trace the callback receives values
 * rising from min to max, ending with exactly max; a rise smaller than
 * epsilon since the last report is not reported. */
struct lumaric_progress_s {
  void (*callback)(double progress, void *data); /* null (default): no reports */
  void *data;                                    /* passed back to the callback; default null */
  double min;                                    /* value for no work done; default 0.0 */
  double max;                                    /* value for all work done; default 1.0 */
  double epsilon;                                /* smallest rise worth reporting; default 0.0 */
};
typedef struct lumaric_progress_s lumaric_progress_t;

/* Tracing parameters.  Every value of every field is accepted, NaN and
 * infinities included, and none makes a trace fail; the ranges below are
 * the useful ones. */
struct lumaric_param_s {
  /* Paths enclosing at most this many pixels are discarded (speckles).
   * Default 2; 0 or less keeps every path. */
  int32_t turdsize;
  /* One of TURN_*; default TURN_MINORITY.  Any other value acts as
   * TURN_LEFT. */
  int32_t turnpolicy;
  /* Corner threshold: a polygon vertex becomes a corner unless its
   * smoothness is below alphamax.  Default 1.0; 0 or less gives a polygon
   * of corners (as does NaN), above 4/3 no corners at all. */
  double alphamax;
  /* Nonzero (default 1): join runs of segments into longer Bezier segments. */
  int32_t opticurve;
  /* Largest deviation, in pixels, that joining may introduce.  Default 0.2;
   * useful from 0 up to about 1; larger values never give more segments. */
  double opttolerance;
  /* Progress reporting; defaults as documented in lumaric_progress_s. */
  lumaric_progress_t progress;
  /* Threads that fit the paths: 0 (the default) uses every core the
   * process may run on, 1 fits on the calling thread alone.  The result is
   * the same for every count, and the progress callback is only ever called
   * on the calling thread.  Last in the record, so that a program built
   * against an older record and using lumaric_param_default still works. */
  int32_t threads;
};
typedef struct lumaric_param_s lumaric_param_t;

/* A point in pixel units, y up. */
struct lumaric_dpoint_s {
  double x, y;
};
typedef struct lumaric_dpoint_s lumaric_dpoint_t;

/* Segment tags. */
#define TAG_CURVE 1  /* Bezier from the start point via c[i][0], c[i][1] to c[i][2] */
#define TAG_CORNER 2 /* straight lines from the start point to c[i][1] to c[i][2] */

/* Closed curve of n segments: segment i starts where segment i - 1 ends, and
 * segment 0 starts at c[n-1][2].  The black area lies on the left: outer
 * boundaries run counter-clockwise, holes clockwise (y up). */
struct lumaric_curve_s {
  int32_t n;                /* number of segments, 0 when fitting did not reach the path */
  int32_t *tag;             /* n tags, TAG_CURVE or TAG_CORNER */
  lumaric_dpoint_t (*c)[3]; /* n triples of points */
};
typedef struct lumaric_curve_s lumaric_curve_t;

struct lumaric_privpath_s;
typedef struct lumaric_privpath_s lumaric_privpath_t;

/* One traced path.  The next chain holds every path once; childlist and
 * sibling form the containment tree: the top level is the list head and its
 * siblings, a positive path's children are its holes, a hole's children are
 * the islands inside it. */
struct lumaric_path_s {
  int32_t area;                     /* pixels enclosed (holes not subtracted), at most 2147483647 */
  int32_t sign;                     /* '+' outer boundary of a black area, '-' boundary of a hole */
  lumaric_curve_t curve;            /* the fitted outline */
  struct lumaric_path_s *next;      /* next path of the flat list, or null */
  struct lumaric_path_s *childlist; /* first path directly inside this one, or null */
  struct lumaric_path_s *sibling;   /* next path with the same parent, or null */
  lumaric_privpath_t *priv;         /* the library's own fitting data */
  /* Appended for centreline tracing; zero in every outline path.  An open
   * stroke (open = 1) starts at c[0][1]: its segment 0 is always a
   * TAG_CORNER, the straight line from c[0][1] to c[0][2], and the stroke
   * ends at c[n-1][2].  A closed stroke (open = 0, stroke_width > 0) is a
   * closed curve as above. */
  int32_t open;        /* 1: an open stroke; 0: a closed curve */
  double stroke_width; /* the stroke's width in pixels; 0: a filled outline */
};
typedef struct lumaric_path_s lumaric_path_t;

#define TRACE_OK 0         /* every path has its final curve */
#define TRACE_INCOMPLETE 1 /* fitting ran out of memory; later paths have n == 0 */

struct lumaric_privstate_s;
typedef struct lumaric_privstate_s lumaric_privstate_t;

/* The result of a trace; owns every path and curve array. */
struct lumaric_state_s {
  int32_t status;            /* TRACE_OK or TRACE_INCOMPLETE */
  lumaric_path_t *plist;     /* first path, null when the bitmap has no black area */
  lumaric_privstate_t *priv; /* always null */
  /* Appended: the strokes of lumaric_trace_centerline, linked by next, in
   * drawing order; null for lumaric_trace. */
  lumaric_path_t *strokes;
};
typedef struct lumaric_state_s lumaric_state_t;

/* New parameter record holding the defaults, each call a record of its own.
 * Null with errno ENOMEM when memory is exhausted.  Release it with
 * lumaric_param_free. */
LUMARIC_API lumaric_param_t *lumaric_param_default(void);

/* Traces bm with param.  Neither is changed, and both stay the caller's: the
 * bitmap may be released as soon as the call returns.  Returns a new state,
 * to be released with lumaric_state_free; its status is TRACE_INCOMPLETE
 * when curve fitting ran out of memory part way.  Returns null with errno
 * set when
 * - param or bm is null, or bm breaks the preconditions of
 *   lumaric_bitmap_s (negative size, a stride shorter than a row, a null
 *   map with rows to read): EINVAL;
 * - memory is exhausted: ENOMEM. */
LUMARIC_API lumaric_state_t *lumaric_trace(const lumaric_param_t *param,
                                           const lumaric_bitmap_t *bm);

/* Centreline tracing parameters, besides lumaric_param_s. */
struct lumaric_centerline_param_s {
  /* > 0: every stroke gets this width, in pixels; 0 (default): each stroke
   * its measured width. */
  double stroke_width;
  /* > 0: a region whose mean width is larger, in pixels, stays a filled
   * outline; 0 (default): three times the median stroke width. */
  double max_stroke_width;
  /* Nonzero (default 1): strokes are ordered (and reversed) to keep the
   * travel between them short; 0: in the order they were found. */
  int32_t order;
};
typedef struct lumaric_centerline_param_s lumaric_centerline_param_t;

/* Fills cp with the defaults. */
LUMARIC_API void lumaric_centerline_param_default(lumaric_centerline_param_t *cp);

/* Traces bm into strokes along the middle of its lines: state->strokes
 * holds them (open or closed, each with its width; param's alphamax,
 * opticurve and opttolerance fit them as they fit outlines), and
 * state->plist the filled outlines of the regions too wide to be lines.
 * cp may be null (the defaults).  Results and failures as lumaric_trace. */
LUMARIC_API lumaric_state_t *lumaric_trace_centerline(const lumaric_param_t *param,
                                                      const lumaric_centerline_param_t *cp,
                                                      const lumaric_bitmap_t *bm);

/* Releases a state with all its paths and curves; null does nothing. */
LUMARIC_API void lumaric_state_free(lumaric_state_t *st);

/* Releases a parameter record; null does nothing. */
LUMARIC_API void lumaric_param_free(lumaric_param_t *p);

/* The constant text "zedadivudo 1.16". */
LUMARIC_API const char *lumaric_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEDADIVUDO_H */
