// Purpose: the result of an operation that can fail: a status code and the
// failure's message, returned upward.  0 is success; each layer names its
// codes (the command line's are the STATUS_* below, the programs' exit
// statuses).  Only the programs' entry points print a message and exit;
// the conversion library keeps it for its caller, the Python module raises
// it.
#ifndef LUMARIC_STATUS_H
#define LUMARIC_STATUS_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// The codes of the command line and the conversion: the exit statuses.
enum status_code {
  STATUS_OK = 0,      // success: go on
  STATUS_USAGE = 1,   // a command-line error
  STATUS_RUNTIME = 2, // a run-time error
  STATUS_DONE = 3,    // nothing more to do: the message is the text for standard output
};

struct status_s {
  int code = 0;        // 0: success; a layer's own codes otherwise
  std::string message; // the failure's text (for the command line: whole lines, prefixed)
  int err = 0;         // the system's error number of a run-time failure; 0: none

  bool ok() const { return code == 0; }
};
typedef struct status_s status_t;

// Returns the status of expr from the calling function when it is not
// success.
#define STATUS_TRY(expr)                                                                           \
  do {                                                                                             \
    status_t status_try_ = (expr);                                                                 \
    if (!status_try_.ok()) return status_try_;                                                     \
  } while (0)

// A failure with code and the message formatted from fmt.
[[gnu::format(printf, 2, 3)]] inline status_t status_fail(int code, const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  status_t s;
  s.code = code;
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n >= (int)sizeof small) {
    s.message.assign((size_t)n + 1, '\0');
    std::vsnprintf(s.message.data(), s.message.size(), fmt, again);
    s.message.resize((size_t)n);
  } else if (n > 0) {
    s.message = small;
  }
  va_end(again);
  va_end(ap);
  return s;
}

// A run-time failure with the system's error text for errno:
// "prog: name: text", or "prog: text" when name is null.
inline status_t status_errno(const char *prog, const char *name) {
  int e = errno;
  status_t s = name ? status_fail(STATUS_RUNTIME, "%s: %s: %s\n", prog, name, std::strerror(e))
                    : status_fail(STATUS_RUNTIME, "%s: %s\n", prog, std::strerror(e));
  s.err = e;
  return s;
}

// The informational text that ends a run (help, version, licence).
inline status_t status_done(std::string text) {
  status_t s;
  s.code = STATUS_DONE;
  s.message = std::move(text);
  return s;
}

#endif
