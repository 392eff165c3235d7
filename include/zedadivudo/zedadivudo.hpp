// Purpose: a thin C++ layer over the C handles of zedadivudo.h,
// zedadivudo_colour.h and (where the conversion library is installed)
// lumaric_convert.h: owning pointers that release each handle with its own
// free function, so that C++ callers hold them without hand-written
// deleters.
#ifndef ZEDADIVUDO_HPP
#define ZEDADIVUDO_HPP

#include <memory>

#include "zedadivudo.h"
#include "zedadivudo_colour.h"
#if __has_include("lumaric_convert.h")
#include "lumaric_convert.h"
#endif

namespace zedadivudo {

// The deleter that calls free_f.
template <class T, void (*free_f)(T *)> struct freer {
  void operator()(T *p) const { free_f(p); }
};

// An owner of a T released by free_f.
template <class T, void (*free_f)(T *)> using owner = std::unique_ptr<T, freer<T, free_f>>;

using param_ptr = owner<lumaric_param_t, lumaric_param_free>;
using state_ptr = owner<lumaric_state_t, lumaric_state_free>;
using layers_ptr = owner<lumaric_layers_t, lumaric_layers_free>;

#ifdef LUMARIC_CONVERT_H
using options_ptr = owner<lumaric_options_t, lumaric_options_free>;
using output_ptr = owner<lumaric_output_t, lumaric_output_free>;
#endif

} // namespace zedadivudo

#endif
