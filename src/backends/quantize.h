// Purpose: doubles to the integers the writers print.
#ifndef LUMARIC_QUANTIZE_H
#define LUMARIC_QUANTIZE_H

#include <cmath>

// Truncation toward zero, held within +-4e18 so that sums and differences of
// two results still fit a long; NaN becomes 0.  Absurd units or sizes (the
// options are not range-checked) thus never make the conversion undefined.
inline long to_long(double v) {
  constexpr double LIMIT = 4e18;
  if (std::isnan(v)) return 0;
  if (v > LIMIT) return (long)LIMIT;
  if (v < -LIMIT) return -(long)LIMIT;
  return (long)v;
}

// A traced coordinate in output units of 1/unit pixel, rounded half up.
inline long unit_round(double v, double unit) { return to_long(std::floor(v * unit + 0.5)); }

#endif
