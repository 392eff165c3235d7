// Purpose: the LZW encoder of the PostScript LZWDecode format (codes of 9 to
// 12 bits, most significant bit first, with the early code-width change).
// The calling convention follows zlib: the caller points next_in/avail_in at
// input and next_out/avail_out at output space and calls lzw_compress until
// the output is no longer filled completely.
#ifndef LUMARIC_LZW_H
#define LUMARIC_LZW_H

#define LZW_MORE 0   // more input may follow
#define LZW_FINISH 1 // the input ends with this call

struct lzw_stream_s {
  const unsigned char *next_in; // next input byte
  int avail_in;                 // input bytes left
  unsigned char *next_out;      // next output byte
  int avail_out;                // output space left
  void *internal;               // the encoder's private state
};
typedef struct lzw_stream_s lzw_stream_t;

// A new stream with a fresh encoder, or null (errno set).
lzw_stream_t *lzw_init(void);

// Encodes as far as input and output space allow; mode is LZW_MORE or
// LZW_FINISH. Returns 0: all the memory it needs is taken by lzw_init.
int lzw_compress(lzw_stream_t *s, int mode);

// Releases the stream with its encoder and dictionary.
void lzw_free(lzw_stream_t *s);

#endif
