// Where the time of a whole run goes: reads one image, traces it with the
// given options and writes it with the chosen backend to /dev/null, timing
// reading, decomposition, fitting and writing apart, and the freeing of
// the paths after them, with the program's allocator settings.  Prints the
// median of each over the repetitions, in milliseconds.
//   phase_times IMAGE [REPETITIONS [lumaric options...]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "backends/writer.h"
#include "common/parallel.h"
#include "engine/decompose.h"
#include "engine/trace.h"
#include "lumaric/geometry.h"
#include "lumaric/main.h"
#include "lumaric/options.h"
#include "raster/bitmap_io.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point &t) {
  clock_type::time_point now = clock_type::now();
  double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: phase_times IMAGE [REPETITIONS [lumaric options...]]\n");
    return 1;
  }
  const char *image = argv[1];
  int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  info_t info;
  info_defaults(info);
  // the options after the count, parsed as the tracer parses its own
  std::vector<char *> args = {argv[0]};
  for (int i = 3; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  int first = 0;
  std::deque<std::string> spelled;
  if (!dopts(info, (int)args.size() - 1, args.data(), &first, spelled).ok()) return 1;

  lumaric_allocator_setup(); // as the program allocates
  std::vector<double> read, decompose, fit, write, release;
  for (int r = 0; r < (reps > 0 ? reps : 1); r++) {
    clock_type::time_point t = clock_type::now();
    FILE *in = std::fopen(image, "rb");
    lumaric_bitmap_t *bm = nullptr;
    read_context_t rc;
    if (!in || bm_read(rc, in, info.blacklevel, &bm).code < 0 || !bm) {
      std::fprintf(stderr, "phase_times: cannot read %s\n", image);
      return 2;
    }
    std::fclose(in);
    read.push_back(ms_since(t));

    progress_t prog{};
    path_t *plist = nullptr;
    if (bm_to_pathlist(bm, &plist, info.param, &prog)) return 2;
    decompose.push_back(ms_since(t));
    if (process_path(plist, info.param, &prog, info.debug != 0)) return 2;
    fit.push_back(ms_since(t));

    imginfo_t imginfo{};
    imginfo.pixwidth = bm->w;
    imginfo.pixheight = bm->h;
    bm_free(bm);
    FILE *out = std::fopen("/dev/null", "wb");
    {
      sink_t sink(out);
      writer_t w(info.backend, writer_settings(&info), &sink);
      calc_dimensions(&info, &imginfo, plist);
      if (writer_init(&w) || writer_page(&w, plist, &imginfo) || writer_term(&w)) return 2;
    }
    std::fclose(out);
    write.push_back(ms_since(t));
    // which the program leaves to its exit after its last page
    pathlist_free(plist);
    release.push_back(ms_since(t));
  }
  double total = median(read) + median(decompose) + median(fit) + median(write);
  std::printf("read %.1f ms, decompose %.1f ms, fit %.1f ms, write %.1f ms (%s, %d threads); "
              "reading %.0f %%, writing %.0f %% of %.1f ms; freeing the paths %.1f ms\n",
              median(read), median(decompose), median(fit), median(write), info.backend->name,
              thread_count(info.param->threads), 100 * median(read) / total,
              100 * median(write) / total, total, median(release));
  return 0;
}
