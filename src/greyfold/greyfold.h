// Purpose: the preprocessor's program, in its own namespace so that its
// options record does not meet the tracer's in tests that link both.
#ifndef GREYFOLD_GREYFOLD_H
#define GREYFOLD_GREYFOLD_H

#include <cstdio>
#include <optional>
#include <string>

#include "cli/batch.h"
#include "cli/cli.h"
#include "raster/read_limits.h"

namespace greyfold {

// The preprocessor's options.
struct info_s {
  std::optional<std::string> outfile; // -o
  char **infiles = nullptr;           // the file arguments
  int infilecount = 0;
  int invert = 0;                            // invert the input first
  int highpass = 1;                          // apply the highpass filter
  double lambda = 4.0;                       // its radius
  int lowpass = 0;                           // apply the blur
  double lambda1 = 0.0;                      // its radius
  int scale = 2;                             // integer scaling factor, >= 1
  int linear = 0;                            // 1: linear, 0: cubic interpolation
  int bilevel = 1;                           // 1: threshold, write PBM; 0: write PGM
  double level = 0.45;                       // threshold, as a fraction of white
  int background = 0xffffff;                 // 0xRRGGBB under transparent pixels
  const char *outext = ".pbm";               // suffix of derived output names
  int threads = 0;                           // -j: threads of the filters, 0 every core
  long long max_pixels = DEFAULT_MAX_PIXELS; // --max-pixels
  long long max_memory = 0;                  // --max-memory; 0: what the system has
  batch_options_t batch;                     // runs of many inputs
};
typedef struct info_s info_t;

// The whole program; returns the exit status.
int greyfold_main(int argc, char **argv);

// Every image of the open stream fin through the pipeline under the
// options info to fout; infile names the input in messages, outname the
// output; warnings go where m's go.
status_t process_file(const info_t &info, const cli_messages_t &m, FILE *fin, FILE *fout,
                      const char *infile, const char *outname);

} // namespace greyfold

#endif
