// Purpose: runs of many inputs with one output each, shared by both
// programs: the inputs read from a list file, output names mirrored under
// an output folder, inputs skipped whose output is up to date, and going on
// past a failed input with a summary at the end.
#ifndef LUMARIC_BATCH_H
#define LUMARIC_BATCH_H

#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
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
// Inputs may be converted several at a time (side_by_side), yet everything
// seen stays as one input after another gives it: each input is opened,
// its output's folders made and its output opened in order on the calling
// thread; it is converted on a thread of its own with its messages held;
// then, in order, its messages are printed and its output completed or
// abandoned.  A failure that ends the run abandons the inputs opened after
// it: their outputs are never written, and the folders made for them alone
// are taken away again.
class batch_run {
public:
  // The conversion of an input stream into an output stream, whose
  // messages go where m's go.
  using convert_fn = std::function<status_t(FILE *fin, FILE *fout, const cli_messages_t &m)>;

  batch_run(const cli_program_t *p, const batch_options_t &b, int count);
  ~batch_run();
  batch_run(const batch_run &) = delete;
  batch_run &operator=(const batch_run &) = delete;

  // The output name of infile: its suffix replaced by ext, mirrored under
  // the output folder.  "-" stays standard output.
  std::string output_name(const std::string &infile, const char *ext) const;

  // --update: the output exists and is newer than the input (counted as
  // skipped).
  bool up_to_date(const std::string &infile, const std::string &outname);

  // "prog: file n of N: infile" on standard error before input number n
  // (from 0), for the progress display.
  void announce(int n, const char *infile) const;

  // Lets up to files inputs be converted at once (1, as at first: one after
  // another, each converted on the calling thread with its messages printed
  // as they come).  Only when every input is a regular file (or none) and every
  // output name (one for each input, in outnames) is a file of its own, so
  // that converting one cannot change what another reads or writes.
  // Returns the inputs that may be converted at once.
  int side_by_side(int files, const std::vector<std::string> &outnames, const char *const *inputs,
                   int count);

  // Converts the input named infile into outname (label in messages):
  // opens the input, makes the output's folders under the output folder,
  // opens the output (never over one of the count inputs), runs convert on
  // the two streams and closes them.  A failure abandons the output (no
  // partial file).  With --keep-going it is printed, counted and
  // remembered, and the run goes on (success); without, it is the result,
  // which ends the run.  Side by side, the result is that of the earliest
  // input not yet finished that the window no longer holds.
  status_t run(const char *infile, const std::string &outname, const char *label,
               const char *const *inputs, int count, const convert_fn &convert);

  // The end of the run: the inputs still held finished, then with
  // --keep-going the summary on standard error, and a failure (status 2, no
  // message left to print) when an input failed.
  status_t finish();

private:
  struct file; // an input being converted

  // Finishes the oldest input held: its messages, its output, its result.
  status_t finish_oldest();
  // Abandons every input held after a failure that ends the run.
  void abandon_all();

  const cli_program_t *prog;
  const batch_options_t &opt;
  int total;
  int done = 0, skipped = 0;
  int files = 1; // inputs held at most
  std::vector<std::string> failed;
  std::deque<std::unique_ptr<file>> window;
};

#endif
