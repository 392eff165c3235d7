// Purpose: short texts of numbers and literal pieces built without printf.
// std::to_chars writes a long exactly as "%ld" does, and a double with a
// precision exactly as "%.<precision>f" or "%.<precision>e" do in the "C"
// locale; the writers use it where they write many numbers.  A standard
// library without floating-point to_chars (libc++ before 14, as in
// WebAssembly builds) writes those digits with snprintf itself.
#ifndef LUMARIC_NUMTEXT_H
#define LUMARIC_NUMTEXT_H

#include <charconv>
#include <cstddef>
#include <cstdio>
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
#ifdef __cpp_lib_to_chars
    p = std::to_chars(p, buf + SIZE, v, std::chars_format::fixed, precision).ptr;
    return *this;
#else
    return printed("%.*f", v, precision);
#endif
  }
  // v as "%.<precision>e".
  numtext &scientific(double v, int precision) {
#ifdef __cpp_lib_to_chars
    p = std::to_chars(p, buf + SIZE, v, std::chars_format::scientific, precision).ptr;
    return *this;
#else
    return printed("%.*e", v, precision);
#endif
  }

  const char *data() const { return buf; }
  size_t size() const { return (size_t)(p - buf); }

private:
#ifndef __cpp_lib_to_chars
  // v printed with format, or nothing when it would not fit (as to_chars
  // writes nothing then).
  numtext &printed(const char *format, double v, int precision) {
    size_t room = (size_t)(buf + SIZE - p);
    int n = std::snprintf(p, room, format, precision, v);
    if (n > 0 && (size_t)n < room) p += n;
    return *this;
  }
#endif

  char buf[SIZE];
  char *p = buf;
};

#endif
