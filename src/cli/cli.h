// Purpose: what the command lines of both programs share: the program's
// name as the prefix of its messages, where a run's warnings go, the
// reports of a run's end, the messages for the image readers' results and
// warnings, colour arguments, opening inputs
// and outputs by name (outputs through output_file.h), derived output names
// and the version text.
#ifndef LUMARIC_CLI_H
#define LUMARIC_CLI_H

#include <getopt.h>

#include <cstdio>
#include <deque>
#include <string>

#include "common/status.h"
#include "lumaric_version.h"
#include "raster/read_context.h"

// The messages list the input formats that the readers know.
#define CLI_FORMATS_TEXT                                                                           \
  "Possible input file formats are: pnm (pbm, pgm, ppm), bmp, png, jpeg, tiff.\n"

// One program: its name begins every message and its version text.
struct cli_program_s {
  const char *name;
  // The premature-end warning names the warning before the file
  // ("lumaric: warning: a.pbm: premature end of file") instead of after it
  // ("greyfold: a.pgm: warning: premature end of file").
  bool warning_before_file;
};
typedef struct cli_program_s cli_program_t;

// The messages of one run: the program whose name begins them, and where
// its warnings go (null: standard error, each as it comes; else appended
// to *warnings, as the conversion library keeps them).
struct cli_messages_s {
  const cli_program_t *prog;
  std::string *warnings = nullptr;

  // One warning, formatted.
  [[gnu::format(printf, 2, 3)]] void warn(const char *fmt, ...) const;
  // A run-time failure with the system's error text for errno:
  // "prog: name: text", or "prog: text" when name is null.
  status_t fail_errno(const char *name) const { return status_errno(prog->name, name); }
};
typedef struct cli_messages_s cli_messages_t;

// Runs a program: standard streams in binary mode, and exhausted memory
// (std::bad_alloc from anywhere in run) a run-time failure, reported with
// prog's name.  Returns run's result, the exit status.
int cli_main(const cli_program_t *prog, int argc, char **argv, int (*run)(int, char **));

// What a program's run() does with a status that ends it: the text of
// STATUS_DONE goes to standard output, a failure's message to standard
// error.  Returns the exit status: 0 after the text (2, with a message
// naming prog, when it could not be written), else the failure's code.
int cli_report(const cli_program_t *prog, const status_t &s);

// "name version" of prog, and, on a line of its own, "Library version:
// library" when library is not null.
std::string cli_version_text(const cli_program_t *prog, const char *library);

// The status of an image reader (READ_*) for image number count of the
// stream named infile, as the run takes it: success with *more true when
// an image was read (its end may be missing, which is warned about), with
// *more false when the stream is done; errors are run-time failures.
status_t cli_reader_result(const cli_messages_t &m, const status_t &st, int count,
                           const char *infile, bool *more);

// A read context for the stream named infile with the pixel limit, the
// memory budget (0: what the system says is available) and the background
// given: the image libraries' warnings go where m's go, one line each:
// "prog: infile: warning: text".
read_context_t cli_reading(const cli_messages_t &m, const char *infile, long long max_pixels,
                           long long max_memory, int background);
// The failure of work on infile that would take more than the limit
// bytes of memory it may take: "prog: infile: work needs more than ...".
status_t cli_over_budget(const char *prog, const char *infile, const char *work, long long limit);
// The argument of --max-memory: a positive number of bytes, with an
// optional k, M or G (1024, 1024^2, 1024^3): false for anything else.
bool cli_parse_max_memory(const char *arg, long long *v);

// An argument as a refusal quotes it: at most its first 80 characters,
// then "..." when it is longer.
std::string cli_quote(const char *arg);
// message with the argument it quotes shortened as cli_quote shortens it.
std::string cli_shorten_quote(const std::string &message, const char *arg);

// "#rrggbb" as 0xRRGGBB, anything else -1 (the colour options).
int parse_color(const char *s);
// The argument of --max-pixels, a positive decimal integer: the limit on
// the pixels of one image.  False for anything else.
bool cli_parse_max_pixels(const char *arg, long long *v);

// Long options abbreviated as they were unambiguous among the options of an
// earlier release keep their meaning when a newer option shares the
// abbreviation ("--out" stays "--output" beside "--output-dir"): each such
// argument of argv is spelled out in full, in store, before getopt_long
// reads it.  earlier lists those long names, ending with a null; the
// arguments of options and everything after "--" are left alone.
void cli_keep_abbreviations(int argc, char **argv, const char *shortopts,
                            const struct option *longopts, const char *const *earlier,
                            std::deque<std::string> &store);

// True for the names of the standard streams: null and "-".
bool cli_is_std(const char *name);

// The output's name in messages: "stdout" for standard output.
const char *cli_output_label(const char *name);

// Opens an input (null or "-": standard input) into *f, or fails with
// "prog: name: error".
status_t cli_open_input(const cli_program_t *prog, const char *name, FILE **f);
void cli_close_input(FILE *f, const char *name);

// Opens an output safely (see output_file.h) into *f, or fails with "prog:
// label: error".  inputs are the count input names of the run (null or
// "-": standard input); an output that is one of them is never written in
// place.
status_t cli_open_output(const cli_program_t *prog, const char *name, const char *const *inputs,
                         int count, FILE **f);

// Fails with "prog: label: error" when anything written to f so far was
// lost: everything buffered is written first, so that the error is the
// write's own.
status_t cli_check_output(const cli_program_t *prog, FILE *f, const char *label);

// Completes an output from cli_open_output, or fails as cli_check_output
// does when anything was lost; the target then keeps its old contents.
status_t cli_close_output(const cli_program_t *prog, FILE *f, const char *label);

// Abandons an output from cli_open_output after a failure: the target
// keeps its old contents (standard output keeps what was written).
void cli_discard_output(FILE *f);

// The output name for an input name: its suffix (from the last "." of the
// last path component) replaced by ext, or "-out" appended when that would
// not change the name.  "-" stays "-", standard output.
std::string derive_outname(const std::string &infile, const char *ext);

#endif
