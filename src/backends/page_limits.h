// Purpose: the numbers an output format can hold.  A page whose size or
// coordinates lie beyond them is refused before any of it is written, with
// a reason for the driver's message.
//
// Reals are written within +-1e38: the limit of PostScript's reals, inside
// PDF's (3.4e38) and single precision, which readers of the other formats
// often use.  Integers are written within 32 bits, the integers of
// PostScript, PDF and XFig.  A page's sides, written with six decimals, are
// at least 0.000001 points; a fixed paper is 1 to 14400 points (200 inches)
// a side, PDF's page size limit.
#ifndef LUMARIC_PAGE_LIMITS_H
#define LUMARIC_PAGE_LIMITS_H

#include <initializer_list>

#include "backends/writer.h"

constexpr double REAL_LIMIT = 1e38;
constexpr double INT_LIMIT = 2147483647.0;
constexpr double PAGE_MIN = 1e-6;
constexpr int PAPER_LIMIT = 14400;

// Refuses a page or file: notes the reason in w->refusal, sets errno to
// ERANGE and returns 1, the entry point's failure result.
int page_refuse(writer_t *w, const char *reason);

// Every value finite and within +-limit.
bool reals_fit(std::initializer_list<double> values, double limit = REAL_LIMIT);

// v as "%f" writes it, with six decimals: a scale too small for them is
// written as 0 and draws nothing.
double as_printed(double v);

// A page of this size in points: at least PAGE_MIN and within the real
// limit.
bool page_size_fits(double width, double height);

// The fixed paper of the settings.
bool paper_fits(const writer_settings_t &set);

// Every point of the curves, placed by t (as traced when t is null), times
// scale and rounded half up, lies within +-limit.  The flattened points of
// a Bezier segment lie within its control points' hull, so these bound
// every point a writer derives.  threads as in the tracing parameters.
bool curves_fit(const lumaric_path_t *plist, const trans_t *t, double scale, double limit,
                int threads);

// The same for every curve of a page: those of its colour layers, or plist.
bool page_curves_fit(const imginfo_t *imginfo, const lumaric_path_t *plist, const trans_t *t,
                     double scale, double limit, int threads);

#endif
