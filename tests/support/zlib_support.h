// Purpose: zlib decoding for tests that check compressed output.
#ifndef LUMARIC_ZLIB_SUPPORT_H
#define LUMARIC_ZLIB_SUPPORT_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace testsupport {

// Inflates one zlib stream from the start of in; its length goes to *used,
// and without used the stream must fill in exactly.
inline std::string zlib_decode(const std::string &in, size_t *used = nullptr) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = (uInt)in.size();
  std::string out;
  int r;
  do {
    char buf[4096];
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END);
  if (used)
    *used = in.size() - z.avail_in;
  else
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the zlib stream";
  inflateEnd(&z);
  return out;
}

} // namespace testsupport

#endif
