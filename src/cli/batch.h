// Purpose: runs of many inputs with one output each, shared by both
// programs: the inputs read from a list file, output names mirrored under
// an output folder, inputs skipped whose output is up to date, and going on
// past a failed input with a summary at the end.
#ifndef LUMARIC_BATCH_H
#define LUMARIC_BATCH_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/status.h"

// The options of a batch run.
struct batch_options_s {
  int keep_going = 0;     // --keep-going: a failed input does not end the run
  std::string output_dir; // --output-dir: outputs under this folder; empty: beside the input
  std::string files_from; // --files-from: a file listing inputs ("-": standard input)
  int null_names = 0;     // --null: the list's names end in NUL instead of a newline
  int update = 0;         // --update: skip inputs whose output is newer
  bool given() const { return keep_going || !output_dir.empty() || !files_from.empty() || update; }
};
typedef struct batch_options_s batch_options_t;

// The inputs of a run: the count file arguments args, then the names of the
// list file, if any.  A list that cannot be read is a run-time failure of
// program prog.
status_t batch_inputs(const batch_options_t &b, const char *prog, char **args, int count,
                      std::vector<std::string> *names);

// What the batch options allow together with one output for every input
// (-o): none of them (a usage failure naming prog's option), except the
// list file.
status_t batch_one_output(const batch_options_t &b, const char *prog);

// One run over the inputs with a derived output each, of program prog.
class batch_run {
public:
  batch_run(const cli_program_t *p, const batch_options_t &b, int count)
      : prog(p), opt(b), total(count) {}

  // The output name of infile: its suffix replaced by ext, mirrored under
  // the output folder.  "-" stays standard output.
  std::string output_name(const std::string &infile, const char *ext) const;

  // --update: the output exists and is newer than the input (counted as
  // skipped).
  bool up_to_date(const std::string &infile, const std::string &outname);

  // "prog: file n of N: infile" on standard error before input number n
  // (from 0), for the progress display.
  void announce(int n, const char *infile) const;

  // Converts the input named infile into outname (label in messages):
  // opens the input, makes the output's folders under the output folder,
  // opens the output (never over one of the count inputs), runs convert on
  // the two streams and closes them.  A failure abandons the output (no
  // partial file).  With --keep-going it is printed, counted and
  // remembered, and the run goes on (success); without, it is the result,
  // which ends the run.
  status_t run(const char *infile, const std::string &outname, const char *label,
               const char *const *inputs, int count,
               const std::function<status_t(FILE *fin, FILE *fout)> &convert);

  // The end of the run: with --keep-going the summary on standard error,
  // and a failure (status 2, no message left to print) when an input
  // failed.
  status_t finish() const;

private:
  const cli_program_t *prog;
  const batch_options_t &opt;
  int total;
  int done = 0, skipped = 0;
  std::vector<std::string> failed;
};

#endif
