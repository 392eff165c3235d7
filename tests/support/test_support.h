// Purpose: helpers shared by the tests: running the built programs, making
// bitmaps from text pictures, reading and writing small files.
#ifndef LUMARIC_TEST_SUPPORT_H
#define LUMARIC_TEST_SUPPORT_H

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/curve.h"

namespace testsupport {

// Owning pointers of the tests' bitmaps and streams.
struct bm_deleter {
  void operator()(lumaric_bitmap_t *bm) const { bm_free(bm); }
};
using bm_ptr = std::unique_ptr<lumaric_bitmap_t, bm_deleter>;

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// A stream holding bytes, positioned at its start.
inline file_ptr open_bytes(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return file_ptr(f);
}

#ifdef LUMARIC_TEST_HOOKS
// Makes the engine's allocation number fail_at (counted from 1) fail, for
// as long as the guard lives; hook_calls counts the allocations seen.
inline int hook_calls = 0, hook_fail_at = 0;
inline int counting_hook() { return ++hook_calls == hook_fail_at; }

struct hook_guard {
  explicit hook_guard(int fail_at) {
    hook_calls = 0;
    hook_fail_at = fail_at;
    lumaric_alloc_fail_hook = counting_hook;
  }
  hook_guard(const hook_guard &) = delete;
  hook_guard &operator=(const hook_guard &) = delete;
  ~hook_guard() { lumaric_alloc_fail_hook = nullptr; }
};
#endif

struct run_result {
  int status = -1; // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// The names in a directory, without "." and "..".
inline std::set<std::string> dir_entries(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// A fresh empty directory for one test.
inline std::string temp_dir() {
  char tmpl[] = "/tmp/lumaric-test-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

inline std::string shell_quote(const std::string &s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

// Standard error without the notes a sanitizer build adds when it lets a
// huge allocation fail ("==PID==WARNING: AddressSanitizer failed to
// allocate ..."), so that such runs read as in a plain build.
inline std::string without_sanitizer_notes(const std::string &err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    size_t mark = line.find("==WARNING: AddressSanitizer failed to allocate");
    if (!(line.rfind("==", 0) == 0 && mark != std::string::npos)) kept += line;
    at = end;
  }
  return kept;
}

// Run argv (argv[0] is the program path) with the given standard input, in
// directory cwd when not empty; collect exit status and both outputs.
inline run_result run(const std::vector<std::string> &argv, const std::string &input = "",
                      const std::string &cwd = "") {
  std::string dir = temp_dir();
  std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
  write_file(in, input);
  std::string cmd;
  // appended piece by piece: GCC 12 takes a literal + a string for an
  // overlapping copy (-Wrestrict) in Release builds
  auto add = [&cmd](const char *text, const std::string &quoted) {
    cmd += text;
    cmd += shell_quote(quoted);
  };
  if (!cwd.empty()) add("cd ", cwd), cmd += " && ";
  for (const auto &a : argv) add("", a), cmd += " ";
  add("<", in);
  add(" >", out);
  add(" 2>", err);
  int st = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(out);
  r.err = without_sanitizer_notes(read_file(err));
  std::system(("rm -rf " + shell_quote(dir)).c_str());
  return r;
}

// Bitmap from rows of text, top row first: '#' or 'X' is black.
inline lumaric_bitmap_t *bitmap_from_picture(const std::vector<std::string> &rows) {
  int h = (int)rows.size();
  int w = h ? (int)rows[0].size() : 0;
  lumaric_bitmap_t *bm = bm_alloc(w, h);
  for (int r = 0; r < h; r++)
    for (int x = 0; x < w && x < (int)rows[r].size(); x++)
      bm_put_pixel(bm, x, h - 1 - r, rows[r][x] == '#' || rows[r][x] == 'X');
  return bm;
}

// Raw PBM (P4) bytes of a bitmap.
inline std::string pbm_bytes(const lumaric_bitmap_t *bm) {
  std::string s = "P4\n" + std::to_string(bm->w) + " " + std::to_string(bm->h) + "\n";
  int bpr = (bm->w + 7) / 8;
  for (int y = bm->h - 1; y >= 0; y--) {
    for (int i = 0; i < bpr; i++) {
      int c = 0;
      for (int b = 0; b < 8; b++) {
        int x = i * 8 + b;
        if (x < bm->w && bm_get_pixel(bm, x, y)) c |= 0x80 >> b;
      }
      s += (char)c;
    }
  }
  return s;
}

// Bitmap of a w by h picture, black where black(x, y) holds (y down, as
// in a picture).
template <class F> lumaric_bitmap_t *bitmap_from_fn(int w, int h, F black) {
  lumaric_bitmap_t *bm = bm_alloc(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (black(x, y)) bm_put_pixel(bm, x, h - 1 - y, 1);
  return bm;
}

// A well-mixed 32-bit hash of two numbers, for pseudo-random pictures.
inline uint32_t hash2(uint32_t a, uint32_t b) {
  uint32_t z = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  z ^= z >> 15;
  z *= 0x2C1B3C6Du;
  return z ^ (z >> 12);
}

// Black with the given percentage at every pixel: thousands of small paths.
inline lumaric_bitmap_t *noise_bitmap(int w, int h, uint32_t percent) {
  return bitmap_from_fn(w, h, [&](int x, int y) { return hash2(x, y) % 100 < percent; });
}

// cols by rows cells of 14 pixels, each with three nested square rings:
// six paths per cell, each ring's hole holding the next ring.
inline lumaric_bitmap_t *nested_rings_bitmap(int cols, int rows) {
  return bitmap_from_fn(cols * 14, rows * 14, [](int x, int y) {
    int cx = x % 14, cy = y % 14;
    int d = std::min(std::min(cx, cy), std::min(13 - cx, 13 - cy)); // 0 at the cell border
    return d >= 1 && d <= 6 && d % 2 == 1;
  });
}

// Raw PBM bytes of a text picture.
inline std::string pbm_from_picture(const std::vector<std::string> &rows) {
  lumaric_bitmap_t *bm = bitmap_from_picture(rows);
  std::string s = pbm_bytes(bm);
  bm_free(bm);
  return s;
}

// A little-endian TIFF of uncompressed bilevel pages, one per picture
// (rows of '#' black and '.' white, as bitmap_from_picture reads them),
// rows_per_strip rows a strip, the strips of a page before its directory.
inline std::string tiff_from_pictures(const std::vector<std::vector<std::string>> &pages,
                                      uint32_t rows_per_strip) {
  std::string s = "II*";
  auto put = [&s](uint64_t v, int n) {
    for (int i = 0; i < n; i++) s += (char)(v >> (8 * i) & 0xff);
  };
  put(0, 1);
  size_t link = s.size(); // where the next directory's offset goes
  put(0, 4);
  for (size_t p = 0; p < pages.size(); p++) {
    const std::vector<std::string> &rows = pages[p];
    const uint32_t w = (uint32_t)rows[0].size(), h = (uint32_t)rows.size();
    const uint32_t scan = (w + 7) / 8, strips = (h + rows_per_strip - 1) / rows_per_strip;
    // the previous directory's link, or the header's, points here
    const uint32_t pixels = (uint32_t)s.size();
    for (const std::string &row : rows)
      for (uint32_t i = 0; i < scan; i++) {
        unsigned char byte = 0;
        for (uint32_t k = 0; k < 8 && 8 * i + k < w; k++)
          if (row[8 * i + k] == '#') byte |= (unsigned char)(0x80 >> k);
        s += (char)byte;
      }
    const uint32_t arrays = (uint32_t)s.size();
    for (uint32_t k = 0; k < strips; k++) put(pixels + k * rows_per_strip * scan, 4);
    for (uint32_t k = 0; k < strips; k++) {
      uint32_t n =
          h - k * rows_per_strip < rows_per_strip ? h - k * rows_per_strip : rows_per_strip;
      put(n * scan, 4);
    }
    const uint32_t dir = (uint32_t)s.size();
    for (int i = 0; i < 4; i++) s[link + i] = (char)(dir >> (8 * i) & 0xff);
    const uint32_t tags[][3] = {
        {256 | 4 << 16, 1, w},
        {257 | 4 << 16, 1, h},
        {258 | 3 << 16, 1, 1},
        {259 | 3 << 16, 1, 1},
        {262 | 3 << 16, 1, 0},
        {273 | 4 << 16, strips, strips > 1 ? arrays : pixels},
        {278 | 4 << 16, 1, rows_per_strip},
        {279 | 4 << 16, strips, strips > 1 ? arrays + 4 * strips : h * scan}};
    put(sizeof tags / sizeof tags[0], 2);
    for (const auto &t : tags) {
      put(t[0] & 0xffff, 2);
      put(t[0] >> 16, 2);
      put(t[1], 4);
      put(t[2], 4);
    }
    link = s.size();
    put(0, 4);
  }
  return s;
}

// ---- hand-made path lists for the writers' tests ----

// One curve segment: tag and the three points c[i][0..2].
struct segment {
  int tag;
  lumaric_dpoint_t c0, c1, c2;
};

// A path (from path_new) whose public curve refers to arrays kept by this
// record; tree and list links are left to the test.
struct hand_path {
  std::vector<int32_t> tags;
  std::vector<lumaric_dpoint_t> c; // three points per segment
  lumaric_path_t *p = nullptr;

  hand_path(int sign, const std::vector<segment> &segs) {
    p = path_new();
    p->sign = sign;
    for (const segment &s : segs) {
      tags.push_back(s.tag);
      c.insert(c.end(), {s.c0, s.c1, s.c2});
    }
    p->curve.n = (int32_t)segs.size();
    p->curve.tag = tags.data();
    p->curve.c = reinterpret_cast<lumaric_dpoint_t(*)[3]>(c.data());
  }
  hand_path(const hand_path &) = delete;
  hand_path &operator=(const hand_path &) = delete;
  ~hand_path() { path_free(p); }
};

// Corner-only square with lower left (x, y) and side s: counter-clockwise
// (an outer boundary) or clockwise (a hole).
inline std::vector<segment> corner_square(double x, double y, double s, bool clockwise = false) {
  if (clockwise)
    return {{TAG_CORNER, {0, 0}, {x, y + s}, {x + s, y + s}},
            {TAG_CORNER, {0, 0}, {x + s, y}, {x, y}}};
  return {{TAG_CORNER, {0, 0}, {x + s, y}, {x + s, y + s}},
          {TAG_CORNER, {0, 0}, {x, y + s}, {x, y}}};
}

// Geometry (an imginfo_s) of a w by h image placed one pixel to one output
// unit, without margins.  A template so that this header needs no front-end
// header.
template <class G> G identity_geometry(double w, double h) {
  G g{};
  g.pixwidth = (int)w;
  g.pixheight = (int)h;
  g.width = w;
  g.height = h;
  g.trans.bb[0] = w;
  g.trans.bb[1] = h;
  g.trans.x[0] = 1;
  g.trans.y[1] = 1;
  g.trans.scalex = g.trans.scaley = 1;
  return g;
}

// An output stream in memory.
class mem_file {
public:
  mem_file() : f(open_memstream(&buf, &size)) {}
  ~mem_file() {
    std::fclose(f);
    std::free(buf);
  }
  mem_file(const mem_file &) = delete;
  mem_file &operator=(const mem_file &) = delete;
  std::string str() {
    std::fflush(f);
    return std::string(buf, size);
  }
  FILE *f;

private:
  char *buf = nullptr;
  size_t size = 0;
};

// Everything a writer prints to its stream.
template <class F> std::string capture_output(F write) {
  std::FILE *f = std::tmpfile();
  if (!f) return "";
  write(f);
  std::fflush(f);
  std::string s;
  std::rewind(f);
  for (int ch; (ch = std::fgetc(f)) != EOF;) s += (char)ch;
  std::fclose(f);
  return s;
}

} // namespace testsupport

#endif
