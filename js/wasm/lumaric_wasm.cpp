// Purpose: what the JavaScript package calls besides the C interface of
// lumaric_convert.h: progress reports to the module's onprogress, and the
// traced paths of an image as one array of numbers.
#include <emscripten.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "lumaric/convert.h"
#include "lumaric/info.h"

// The module's onprogress(fraction, page), when it has one.
EM_JS(void, lumaric_js_progress, (double fraction, int page), {
  if (Module.onprogress) Module.onprogress(fraction, page);
});

namespace {

void report(double fraction, void *page) { lumaric_js_progress(fraction, (int)(intptr_t)page); }

int init_progress(lumaric_progress_t *prog, const char *, int count) {
  prog->callback = report;
  prog->data = (void *)(intptr_t)count;
  prog->min = 0.0;
  prog->max = 1.0;
  prog->epsilon = 0.01;
  return 0;
}

void term_progress(lumaric_progress_t *) {}

const progress_bar_t progress_js = {init_progress, term_progress};

// The paths of a trace in preorder, each as: sign (1 or -1), area, segment
// count n, child count, then per segment its tag and the x, y of its three
// points; the children follow their parent.
void put_paths(std::vector<double> &out, const lumaric_path_t *p) {
  for (; p; p = p->sibling) {
    int children = 0;
    for (const lumaric_path_t *q = p->childlist; q; q = q->sibling) children++;
    out.insert(out.end(), {p->sign == '+' ? 1.0 : -1.0, (double)p->area, (double)p->curve.n,
                           (double)children});
    for (int i = 0; i < p->curve.n; i++) {
      out.push_back(p->curve.tag[i]);
      for (int k = 0; k < 3; k++) out.insert(out.end(), {p->curve.c[i][k].x, p->curve.c[i][k].y});
    }
    put_paths(out, p->childlist);
  }
}

struct state_deleter {
  void operator()(lumaric_state_t *s) const { lumaric_state_free(s); }
};

} // namespace

struct lumaric_wasm_trace_s {
  std::vector<double> paths;
  std::string error, warnings;
};
typedef struct lumaric_wasm_trace_s lumaric_wasm_trace_t;

extern "C" {

// Progress reports of every page out traces, on or off.
EMSCRIPTEN_KEEPALIVE void lumaric_wasm_output_progress(lumaric_output_t *out, int on) {
  output_set_progress(out, on ? &progress_js : nullptr);
}

// Traces the first image of the file bytes with the options opt, as the
// program traces it (threshold, invert, the tracing parameters).  The
// result holds the paths, or an error; null when memory ran out.
EMSCRIPTEN_KEEPALIVE lumaric_wasm_trace_t *lumaric_wasm_trace(const lumaric_options_t *opt,
                                                              const void *bytes, size_t len,
                                                              const char *name, int progress) {
  try {
    auto t = std::make_unique<lumaric_wasm_trace_t>();
    const info_t &o = *options_record(opt);
    if (info_colour(&o)) {
      t->error = "lumaric: trace gives the paths of one colour; colors and palette are for "
                 "convert\n";
      return t.release();
    }
    if (o.centerline) {
      t->error = "lumaric: trace gives outlines; centerline strokes are written by convert\n";
      return t.release();
    }
    name = name ? name : "stdin";
    lumaric_bitmap_t *bm = read_first_image(bytes, len, name, o, &t->error, &t->warnings);
    if (!bm) return t.release();
    if (o.invert) bm_negate(bm);
    lumaric_param_t param = *o.param;
    param.progress.callback = nullptr;
    if (progress) init_progress(&param.progress, name, 0);
    std::unique_ptr<lumaric_state_t, state_deleter> st(lumaric_trace(&param, bm));
    int e = errno;
    bm_free(bm);
    if (!st || st->status != TRACE_OK)
      t->error = std::string("lumaric: ") + name + ": " + std::strerror(e) + "\n";
    else
      put_paths(t->paths, st->plist);
    return t.release();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

EMSCRIPTEN_KEEPALIVE const double *lumaric_wasm_trace_paths(const lumaric_wasm_trace_t *t,
                                                            size_t *count) {
  *count = t->paths.size();
  return t->paths.data();
}

EMSCRIPTEN_KEEPALIVE const char *lumaric_wasm_trace_error(const lumaric_wasm_trace_t *t) {
  return t->error.c_str();
}

EMSCRIPTEN_KEEPALIVE const char *lumaric_wasm_trace_warnings(const lumaric_wasm_trace_t *t) {
  return t->warnings.c_str();
}

EMSCRIPTEN_KEEPALIVE void lumaric_wasm_trace_free(lumaric_wasm_trace_t *t) { delete t; }
}
