// Purpose: the tracer's command line: the defaults of the options record, the
// option table, the value parsers and the name lookups of backends, turn
// policies and page formats.
#ifndef LUMARIC_OPTIONS_H
#define LUMARIC_OPTIONS_H

#include <cstdio>
#include <deque>
#include <string>

#include "cli/cli.h"
#include "common/status.h"
#include "lumaric/main.h"

struct pageformat_s {
  const char *name;
  int w, h; // in points
};
typedef struct pageformat_s pageformat_t;

struct turnpolicy_s {
  const char *name;
  int n; // the tracing library's turn-policy code
};
typedef struct turnpolicy_s turnpolicy_t;

// Both tables end with a row whose name is null.
namespace lumaric_internal {
extern const pageformat_t pageformat[];
}
using lumaric_internal::pageformat;
namespace lumaric_internal {
extern const turnpolicy_t turnpolicy[];
}
using lumaric_internal::turnpolicy;

// A number with an optional unit "in", "cm", "mm" or "pt" (any case).  *endp
// receives the position after what was read; the start of s if no number.
dim_t parse_dimension(const char *s, const char **endp);

// A pair "AxB" of dimensions; one unit given applies to both.  On failure
// both are {0, 0} and *endp is s.
void parse_dimensions(const char *s, const char **endp, dim_t *dxp, dim_t *dyp);

// Set the defaults of an options record, the tracing parameters among them
// (a run-time failure when they cannot be created).
status_t info_defaults(info_t &o);

// The long option of that exact name: its code for option_apply, and
// whether it takes an argument; 0 when there is none.
int option_code(const char *name, int *has_arg);

// Apply one option (its code and argument) to an options record, as the
// command line does.  Help, version, licence and the backend list end the
// run with their text (STATUS_DONE); a refused value is a usage failure.
status_t option_apply(info_t &o, int c, const char *arg);

// What the options mean together, applied once they are all set: no
// joined curves for a backend that cannot hold them; colour layers are
// refused by a backend that cannot hold them and carry their own colours,
// so nothing is opaque.
status_t options_finish(info_t &o);

// The program's record for its messages.
extern const cli_program_t lumaric_program;

// Parse the options into o, setting *first to the index of the first file
// argument; argv may be permuted, and an abbreviation that an earlier
// release read as one option is spelled out in spelled (see
// cli_keep_abbreviations), which must outlive o.  Stops at the first option that ends the
// run (see option_apply).
status_t dopts(info_t &o, int argc, char **argv, int *first, std::deque<std::string> &spelled);

#endif
