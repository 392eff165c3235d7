// Purpose: short texts of numbers and literal pieces built without printf.
// std::to_chars writes a long exactly as "%ld" does, and a double with a
// precision exactly as "%.<precision>f" or "%.<precision>e" do in the "C"
// locale; the writers use it where they write many numbers.  A standard
// library without floating-point to_chars (libc++ before 14, as in
// WebAssembly builds) writes those digits with snprintf itself.
#ifndef LUMARIC_NUMTEXT_H
#define LUMARIC_NUMTEXT_H

#include <charconv>
#include <cmath>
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
    if (short_fixed(v, precision)) return *this;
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
  // v as "%.<precision>f" by integer arithmetic, when that is sure to give
  // its digits: |v| times 10^precision, rounded to an integer, is the
  // number printed, unless the product lies so near a half that its
  // rounding error could decide the rounding (a tie, or a value that
  // prints otherwise, is left to the exact conversion).  False: nothing
  // written.
  bool short_fixed(double v, int precision) {
    static constexpr double POW10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr unsigned long long IPOW10[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    if (precision < 0 || precision > 9) return false;
    const double a = std::fabs(v);
    if (!(a < 1e9)) return false; // also NaN
    const double y = a * POW10[precision];
    const double n = std::floor(y), frac = y - n; // both exact
    // the product is within half an ulp of a times 10^precision
    if (std::fabs(frac - 0.5) <= y * 0x1p-52 + 0x1p-1000) return false;
    const unsigned long long m = (unsigned long long)n + (frac > 0.5);
    if (std::signbit(v)) *p++ = '-';
    p = std::to_chars(p, buf + SIZE, m / IPOW10[precision]).ptr;
    if (precision > 0) {
      *p++ = '.';
      unsigned long long f = m % IPOW10[precision];
      for (int k = precision - 1; k >= 0; k--, f /= 10) p[k] = (char)('0' + f % 10);
      p += precision;
    }
    return true;
  }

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
