// Purpose: what C++ callers of the conversion library (the Python module)
// use beyond its C interface.
#ifndef LUMARIC_CONVERT_INTERNAL_H
#define LUMARIC_CONVERT_INTERNAL_H

#include <cstddef>
#include <string>

#include "lumaric/info.h"
#include "lumaric/progress_bar.h"
#include "zedadivudo/lumaric_convert.h"

// The options record inside a library options object.
const info_t *options_record(const lumaric_options_t *opt);

// The first image of the file bytes as a bitmap, read as the options o
// read it; null with the program's message in *error (warnings go to
// *warnings).  name is the input's name in messages.
lumaric_bitmap_t *read_first_image(const void *bytes, size_t len, const char *name, const info_t &o,
                                   std::string *error, std::string *warnings);

// Reports the progress of every page that out traces through bar (null:
// no reports), as the program's progress bars are driven.
void output_set_progress(lumaric_output_t *out, const progress_bar_t *bar);

#endif
