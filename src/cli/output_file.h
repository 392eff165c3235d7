// Purpose: output files that a failed run cannot destroy.  A named regular
// file is written under a temporary name in its own directory and takes the
// target's place only once it is complete and closed without error.  On any
// failure, an exit() from anywhere in the program included, the temporary
// file is removed and an existing target keeps its contents; so do the
// signals that end the program by default.  Standard
// output and targets that are not regular files (FIFOs, devices) are
// written directly.
#ifndef LUMARIC_OUTPUT_FILE_H
#define LUMARIC_OUTPUT_FILE_H

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

// Opens the output name for writing in binary mode; null or "-" is standard
// output.  A new file gets the mode that creating it directly would give
// (0666 less the umask), an existing one keeps its mode and owner, and a
// symbolic link is followed to the file it names, as writing it directly
// would.  Where the file cannot be replaced as writing it would leave it (a
// directory that takes no new file, an owner that cannot be kept, a file
// with several hard links), it is written in place, but only once the new
// contents are complete in a temporary file elsewhere, and with their
// space reserved first: a failed run leaves it as it was too.  Null with
// errno set on failure, as fopen.
//
// An input of the run is never written in place, which would empty it
// before it is read: where the file would be written in place, is_input
// (when given) tells from its stat() whether it is one; one is replaced all
// the same, or, where its directory takes no new file, not opened.
FILE *output_open(const char *name,
                  const std::function<bool(const struct stat &)> &is_input = nullptr);

// Completes an output from output_open: flushes standard output, or closes
// the file and, if everything was written, moves the temporary file into
// the target's place.  Non-zero with errno set (0 when the stream gave no
// cause) when anything was lost; the target then keeps its old contents.
int output_close(FILE *f);

// Abandons an output from output_open: closes it without completing it, so
// that the target keeps its old contents; standard output is flushed.
void output_discard(FILE *f);

// Blocks on the calling thread, for as long as it lives, the signals on
// which the temporary files are removed (but SIGXFSZ, which a thread's own
// write raises).  Threads started meanwhile keep them blocked, so that
// those signals reach the thread that opens and completes the outputs,
// which holds them off while it changes the list of temporary files.
class output_signals_elsewhere {
public:
  output_signals_elsewhere();
  ~output_signals_elsewhere();
  output_signals_elsewhere(const output_signals_elsewhere &) = delete;
  output_signals_elsewhere &operator=(const output_signals_elsewhere &) = delete;

private:
  sigset_t saved;
};

#endif
