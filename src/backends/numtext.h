// Purpose: short texts of numbers and literal pieces built without printf.
// std::to_chars writes a long exactly as "%ld" does, and a double with a
// precision exactly as "%.<precision>f" or "%.<precision>e" do in the "C"
// locale; the writers use it where they write many numbers.
#ifndef LUMARIC_NUMTEXT_H
#define LUMARIC_NUMTEXT_H

#include <charconv>
#include <cstddef>
#include <cstring>

class numtext {
public:
  // Room for the longest piece a writer builds: eight numbers of any size
  // with their separators (a "%f" of a huge double has over 300 digits, so
  // doubles go in one at a time).
  static constexpr size_t SIZE = 400;

  numtext &operator<<(long v) {
    p = std::to_chars(p, buf + SIZE, v).ptr;
    return *this;
  }
  numtext &operator<<(int v) { return *this << (long)v; }
  numtext &operator<<(const char *s) {
    size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    p += n;
    return *this;
  }
  numtext &operator<<(char c) {
    *p++ = c;
    return *this;
  }
  // v as "%.<precision>f".
  numtext &fixed(double v, int precision) {
    p = std::to_chars(p, buf + SIZE, v, std::chars_format::fixed, precision).ptr;
    return *this;
  }
  // v as "%.<precision>e".
  numtext &scientific(double v, int precision) {
    p = std::to_chars(p, buf + SIZE, v, std::chars_format::scientific, precision).ptr;
    return *this;
  }

  const char *data() const { return buf; }
  size_t size() const { return (size_t)(p - buf); }

private:
  char buf[SIZE];
  char *p = buf;
};

#endif
