// Purpose: what the command lines of both programs share: the program's
// name as the prefix of its messages, the fatal errors, the messages for
// the image readers' results and warnings, colour arguments, opening inputs
// and outputs by name (outputs through output_file.h), derived output names
// and the version text.
#ifndef LUMARIC_CLI_H
#define LUMARIC_CLI_H

#include <cstdio>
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

// Runs a program: standard streams in binary mode, prog's name for the
// messages, and exhausted memory (std::bad_alloc from anywhere in run) a
// run-time failure.  Returns run's result; failures exit directly.
int cli_main(const cli_program_t *prog, int argc, char **argv, int (*run)(int, char **));

// Prints the message on standard error and ends the program with status
// (while messages are captured: throws it as a cli_failure).
[[noreturn, gnu::format(printf, 2, 3)]] void fatal(int status, const char *fmt, ...);

// A failure while messages are captured: what fatal would have printed.
struct cli_failure {
  int status;
  std::string message;
};

// Runs body with the messages captured, for a library: a fatal error is
// thrown as a cli_failure instead of ending the program, and a warning is
// appended to *warnings instead of printed; prog names the messages.  The
// capture belongs to the calling thread and ends with body.
void cli_capture(const cli_program_t *prog, std::string *warnings, void (*body)(void *), void *ctx);
template <class F> void cli_capture(const cli_program_t *prog, std::string *warnings, F body) {
  cli_capture(
      prog, warnings, [](void *f) { (*static_cast<F *>(f))(); }, &body);
}

// A run-time failure (status 2) with the system's error text:
// "prog: name: text", or "prog: text" when name is null.
[[noreturn]] void fatal_errno(const char *name);

// Ends the program after an informational text on standard output, with
// status 2 when the text could not be written.
[[noreturn]] void cli_exit_after_text(void);

// Prints "name version" and, when library is not null, the library's.
void cli_print_version(FILE *f, const char *library);

// "name version" of the running program.
std::string cli_name_version(void);

// The reaction to the status st of an image reader (READ_*) for image
// number count of the stream named infile.  True: an image was read (its
// end may be missing, which is warned about); false: the stream is done.
// Errors end the program with status 2.
bool cli_reader_result(const status_t &st, int count, const char *infile);

// A read context for the stream named infile with the pixel limit and
// background given: the image libraries' warnings go to standard error (or
// into the messages captured on the reading thread), one line each:
// "prog: infile: warning: text".
read_context_t cli_reading(const char *infile, long long max_pixels, int background);

// "#rrggbb" as 0xRRGGBB, anything else -1 (the colour options).
int parse_color(const char *s);
// The argument of --max-pixels, a positive decimal integer: the limit on
// the pixels of one image.  False for anything else.
bool cli_parse_max_pixels(const char *arg, long long *v);

// What a program's run() does with a status that stops it: the text of
// STATUS_DONE goes to standard output, a failure's message to standard
// error.  Returns the exit status: 0 after the text (2 when it could not be
// written), else the failure's code.
int cli_report(const status_t &s);

// True for the names of the standard streams: null and "-".
bool cli_is_std(const char *name);

// The output's name in messages: "stdout" for standard output.
const char *cli_output_label(const char *name);

// Opens an input (null or "-": standard input) or ends the program with
// "prog: name: error".
FILE *cli_open_input(const char *name);
void cli_close_input(FILE *f, const char *name);

// Opens an output safely (see output_file.h) or ends the program with
// "prog: label: error".  inputs are the count input names of the run (null
// or "-": standard input); an output that is one of them is never written
// in place.
FILE *cli_open_output(const char *name, const char *const *inputs, int count);

// Ends the program with "prog: label: error" when anything written to f so
// far was lost: everything buffered is written first, so that the error is
// the write's own.
void cli_check_output(FILE *f, const char *label);

// Completes an output from cli_open_output, or ends the program as
// cli_check_output does when anything was lost; the target then keeps its
// old contents.
void cli_close_output(FILE *f, const char *label);

// The output name for an input name: its suffix (from the last "." of the
// last path component) replaced by ext, or "-out" appended when that would
// not change the name.  "-" stays "-", standard output.
std::string derive_outname(const std::string &infile, const char *ext);

#endif
