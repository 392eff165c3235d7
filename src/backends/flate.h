// Purpose: the stream encoders under the PostScript, EPS and PDF writers.
// An encoder belongs to one output.  Each call writes the piece s (len
// bytes) to the sink, clear (filter 0) or as part of a filtered stretch
// (filter 1); the bytes written are counted in total.
#ifndef LUMARIC_FLATE_H
#define LUMARIC_FLATE_H

#include <memory>
#include <string>

#include "backends/writer.h"

enum encoder_kind {
  ENCODER_NONE,      // everything passes unchanged
  ENCODER_ZLIB,      // zlib format, written raw (PDF streams)
  ENCODER_FLATE_A85, // zlib format in ASCII85 (PostScript level 3)
  ENCODER_LZW_A85,   // LZW in ASCII85 (PostScript level 2)
  ENCODER_A85,       // ASCII85 alone
};

class stream_encoder {
public:
  virtual ~stream_encoder() = default;
  void ship(sink_t *out, int filter, const char *s, int len);

  unsigned long total = 0; // bytes written to the sink so far
  // After a failure: 1, the errno value and the failure's message line;
  // what follows is dropped.
  int failed = 0;
  int err = 0;
  std::string message;

protected:
  virtual void open(sink_t *out) = 0;
  virtual void encode(sink_t *out, const unsigned char *p, int len) = 0;
  virtual void finish(sink_t *out) = 0;
  void fail(int errnum, std::string msg);

  // ASCII85 of the compressed bytes: the group being collected and the
  // characters on the current line.
  unsigned a85buf[4] = {0, 0, 0, 0};
  int a85n = 0;
  int a85col = 0;
  void a85write(sink_t *out, const unsigned char *p, int len);
  void a85finish(sink_t *out);
  void write_decode_line(sink_t *out, const char *line);

private:
  int fstate = 0; // 1 while a filtered stretch is open
  void a85spool(sink_t *out, int c);
  void a85out(sink_t *out, int n);
};

// An entry point's result after writing through e: 0, or 1 when e failed
// (errno and w->message set from it).
int encoder_result(writer_t *w, const stream_encoder &e);

// A fresh encoder of that kind.  fast: the zlib kinds compress each
// stretch whole with libdeflate, much faster than zlib's level 9 and no
// larger, but not the same bytes.
std::unique_ptr<stream_encoder> encoder_new(encoder_kind kind, bool fast = false);

#endif
