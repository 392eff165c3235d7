// Purpose: the tracer's command line: the defaults of the options record, the
// option table, the value parsers and the name lookups of backends, turn
// policies and page formats.
#ifndef LUMARIC_OPTIONS_H
#define LUMARIC_OPTIONS_H

#include <cstdio>
#include <string>

#include "cli/cli.h"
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
// (exits with 2 when they cannot be created).
void info_defaults(info_t &o);

// The long option of that exact name: its code for option_apply, and
// whether it takes an argument; 0 when there is none.
int option_code(const char *name, int *has_arg);

// Apply one option (its code and argument) to an options record, as the
// command line does; exits (or throws) on errors, help, version and licence.
void option_apply(info_t &o, int c, const char *arg);

// What the options mean together, applied once they are all set: no
// joined curves for a backend that cannot hold them; colour layers are
// refused by the gimppath backend (exits, or throws) and carry their own
// colours, so nothing is opaque.
void options_finish(info_t &o);

// The program's record for its messages.
extern const cli_program_t lumaric_program;

// Parse the options into o; exits on help, version, licence and errors.
// Returns the index of the first file argument; argv may be permuted.
int dopts(info_t &o, int argc, char **argv);

#endif
