// Purpose: speed of every writer on one traced page (the generated page of
// bench_page.h, 4000 x 4000 pixels), writing into a sink that only counts,
// reported in output bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_page.h"
#include "lumaric/geometry.h"
#include "lumaric/options.h"
#include "zedadivudo/zedadivudo.h"

namespace {

// Owns the parameters and the traced state for as long as the process runs, since page() keeps it
// in a static. The bitmap is needed only for tracing and is freed at once.
struct traced_page {
  lumaric_param_t *param = lumaric_param_default();
  lumaric_state_t *st = nullptr;
  int w = 4000, h = 4000;
  traced_page() {
    lumaric_bitmap_t *bm = make_page(w, h);
    st = lumaric_trace(param, bm);
    bm_free(bm);
  }
  ~traced_page() {
    lumaric_state_free(st);
    lumaric_param_free(param);
  }
};

const traced_page &page() {
  static traced_page p;
  return p;
}

// The sink's callback: ctx is the running total in BM_write, and the 0 returned reports success.
int count_bytes(void *ctx, const char *, size_t len) {
  *static_cast<size_t *>(ctx) += len;
  return 0;
}

// One whole output of the backend with the options args (as on the
// command line, after "-b name").
void BM_write(benchmark::State &state, const char *name, std::vector<const char *> args) {
  const traced_page &p = page();
  info_t o{};
  info_defaults(o);
  o.backend = nullptr;
  backend_lookup(name, &o.backend);
  // The + 2 skips the leading dashes. An option with a value consumes the next element too: for
  // "--scale", "0.25" the loop body runs once.
  for (size_t i = 0; i < args.size(); i++) {
    int has_arg;
    int code = option_code(args[i] + 2, &has_arg);
    option_apply(o, code, has_arg ? args[++i] : nullptr);
  }
  imginfo_t imginfo{};
  imginfo.pixwidth = p.w;
  imginfo.pixheight = p.h;
  // Needs the pixel size and the applied options, so it comes after both.
  calc_dimensions(&o, &imginfo, p.st->plist);
  // Declared outside the loop, so it adds up the output of all iterations, the total that
  // SetBytesProcessed expects.
  size_t bytes = 0;
  for (auto _ : state) {
    // Sink and writer are made anew for each output, and their setup is part of the time measured.
    sink_t sink(count_bytes, &bytes);
    writer_t w(o.backend, writer_settings(&o), &sink);
    writer_init(&w);
    writer_page(&w, p.st->plist, &imginfo);
    writer_term(&w);
  }
  state.SetBytesProcessed((int64_t)bytes);
  // These parameters belong to the options; the paths were traced with those of the shared page,
  // so a tracing option in args would not change them.
  lumaric_param_free(o.param);
}

BENCHMARK_CAPTURE(BM_write, svg, "svg", {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, eps_lzw, "eps", {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, eps_deflate, "eps", {"--level3"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, eps_clear, "eps", {"--cleartext"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, eps_long, "eps", {"--cleartext", "--longcoding"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, pdf, "pdf", {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, pdf_clear, "pdf", {"--cleartext"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, dxf, "dxf", {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, geojson, "geojson", {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_write, xfig, "xfig", {})->Unit(benchmark::kMillisecond);
// The only case here whose option takes a value.
BENCHMARK_CAPTURE(BM_write, pgm, "pgm", {"--scale", "0.25"})->Unit(benchmark::kMillisecond);

} // namespace
