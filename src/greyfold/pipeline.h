// Purpose: the preprocessor's image pipeline: inversion, highpass, recursive
// lowpass, and integer scaling (linear or cubic) fused with thresholding.
#ifndef GREYFOLD_PIPELINE_H
#define GREYFOLD_PIPELINE_H

#include "engine/bitmap.h"
#include "greyfold/greyfold.h"
#include "raster/greymap.h"

namespace greyfold {

// The output of a pipeline step: a bitmap or a greymap (exactly one of them
// on success), both null when memory ran out (errno set).
struct result_s {
  lumaric_bitmap_t *bm = nullptr;
  greymap_t *gm = nullptr;
};
typedef struct result_s result_t;

// Every sample v becomes 255 - v.
void invert_greymap(greymap_t *gm);
// The steps below that take a thread count split their rows (or columns)
// among that many threads; the result is the same for every count.

// Blur in place with radius lambda; a radius that is not positive (0 or not
// a number), or so small that its coefficients overflow, leaves the
// greymap as it is.
void lowpass(greymap_t *gm, double lambda, int threads = 1);
// Image minus its blur plus mid-grey, in place; 1 when memory runs out.
int apply_highpass(greymap_t *gm, double lambda, int threads = 1);
// Black where a sample is below c1; null when memory runs out.
lumaric_bitmap_t *threshold_greymap(const greymap_t *gm, double c1, int threads = 1);
// Enlarge by s (>= 1) with interpolation: a bitmap thresholded at c1 when
// bilevel, else a greymap.
result_t scale_linear(const greymap_t *gm, int s, int bilevel, double c1, int threads = 1);
result_t scale_cubic(const greymap_t *gm, int s, int bilevel, double c1, int threads = 1);

// The bytes that the pipeline's stages take beside gm under the options
// info: the highpass's copy of gm, then the output.
long long pipeline_need(const info_t &info, const greymap_t *gm);

// The whole pipeline under the options info; consumes gm (released, or
// itself the returned greymap).
result_t pipeline(const info_t &info, greymap_t *gm);

} // namespace greyfold

#endif
