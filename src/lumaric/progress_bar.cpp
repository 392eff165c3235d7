// Purpose: the progress bars drawn on standard error while an image is
// traced: a vt100 bar redrawn in place, and a simplified bar that only
// appends characters.
#include "lumaric/progress_bar.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int BAR_WIDTH = 40;
constexpr int LABEL_SIZE = 22; // at most 21 characters and the terminator

struct vt100_progress_s {
  char name[LABEL_SIZE];
  double dnext; // progress value of the next redraw
};

struct simplified_progress_s {
  int n;        // bar characters printed so far
  double dnext; // progress value of the next redraw
};

// Label of one image: its page number after the first image, otherwise the
// file's base name, cut to 17 characters and "..." when longer than 20.
void make_label(char *label, const char *filename, int count) {
  if (count != 0) {
    std::snprintf(label, LABEL_SIZE, " (p.%d):", count + 1);
    return;
  }
  const char *base = std::strrchr(filename, '/');
  base = base ? base + 1 : filename;
  size_t len = std::strlen(base);
  if (len > 20) {
    std::memcpy(label, base, 17);
    std::memcpy(label + 17, "...", 3);
    len = 20;
  } else {
    std::memcpy(label, base, len);
  }
  label[len] = ':';
  label[len + 1] = '\0';
}

// The library reports within 0..1; anything else is held at the nearest end.
double clamp_progress(double d) {
  if (!(d >= 0)) return 0;
  return d > 1 ? 1 : d;
}

int progress_ticks(double d) { return (int)std::floor(BAR_WIDTH * d + 0.01); }

double next_redraw(int tick) { return (tick + 0.995) / BAR_WIDTH; }

void fill_progress(lumaric_progress_t *prog, void (*callback)(double, void *), void *data) {
  prog->callback = callback;
  prog->data = data;
  prog->min = 0.0;
  prog->max = 1.0;
  prog->epsilon = 0.0;
}

void vt100_draw(vt100_progress_s *p, double d) {
  d = clamp_progress(d);
  int tick = progress_ticks(d);
  int perc = (int)std::floor(100 * d + 0.025);
  char bar[BAR_WIDTH + 1];
  std::memset(bar, '=', (size_t)tick);
  bar[tick] = '\0';
  std::fprintf(stderr, "%-21s |%-40s| %d%% \033[G", p->name, bar, perc);
  std::fflush(stderr);
  p->dnext = next_redraw(tick);
}

void vt100_progress(double d, void *data) {
  auto *p = static_cast<vt100_progress_s *>(data);
  if (d < p->dnext) return;
  vt100_draw(p, d);
}

int init_vt100_progress(lumaric_progress_t *prog, const char *filename, int count) {
  auto *p = new (std::nothrow) vt100_progress_s;
  if (!p) return 1;
  p->dnext = 0;
  make_label(p->name, filename, count);
  fill_progress(prog, vt100_progress, p);
  vt100_draw(p, 0.0);
  return 0;
}

void term_vt100_progress(lumaric_progress_t *prog) {
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  delete static_cast<vt100_progress_s *>(prog->data);
  prog->callback = nullptr;
  prog->data = nullptr;
}

void simplified_draw(simplified_progress_s *p, double d) {
  int tick = progress_ticks(clamp_progress(d));
  for (; p->n < tick; p->n++) std::fputc('=', stderr);
  std::fflush(stderr);
  p->dnext = next_redraw(tick);
}

void simplified_progress(double d, void *data) {
  auto *p = static_cast<simplified_progress_s *>(data);
  if (d < p->dnext) return;
  simplified_draw(p, d);
}

int init_simplified_progress(lumaric_progress_t *prog, const char *filename, int count) {
  auto *p = new (std::nothrow) simplified_progress_s;
  if (!p) return 1;
  p->n = 0;
  p->dnext = 0;
  char label[LABEL_SIZE];
  make_label(label, filename, count);
  std::fprintf(stderr, "%-21s |", label);
  fill_progress(prog, simplified_progress, p);
  simplified_draw(p, 0.0);
  return 0;
}

// The row is completed to the full width even if the last report was short.
void term_simplified_progress(lumaric_progress_t *prog) {
  auto *p = static_cast<simplified_progress_s *>(prog->data);
  if (1 >= p->dnext) simplified_draw(p, 1.0);
  std::fprintf(stderr, "| 100%%\n");
  std::fflush(stderr);
  delete p;
  prog->callback = nullptr;
  prog->data = nullptr;
}

} // namespace

namespace lumaric_internal {
const progress_bar_t progress_bar_vt100 = {init_vt100_progress, term_vt100_progress};
} // namespace lumaric_internal
namespace lumaric_internal {
const progress_bar_t progress_bar_simplified = {init_simplified_progress, term_simplified_progress};
} // namespace lumaric_internal
