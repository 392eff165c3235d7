// Purpose: the result of an operation that can fail: a status code and the
// failure's message.  Each layer names its codes; 0 is success.  Only the
// programs' entry points print a message and exit.
#ifndef LUMARIC_STATUS_H
#define LUMARIC_STATUS_H

#include <string>

struct status_s {
  int code = 0;        // 0: success; a layer's own codes otherwise
  std::string message; // the failure's text, empty when the code says it all

  bool ok() const { return code == 0; }
};
typedef struct status_s status_t;

#endif
