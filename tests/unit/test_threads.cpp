// Purpose: the library gives the same paths for every thread count: the
// same curves to the last bit, the same list and tree; an allocation that
// fails in a given path gives the same result on any number of threads;
// progress is reported on the calling thread only, in the same sequence.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/bitmap.h"
#include "engine/curve.h"
#include "test_support.h"
#include "zedadivudo/zedadivudo.h"

namespace {

using testsupport::bm_ptr;

struct state_deleter {
  void operator()(lumaric_state_t *st) const { lumaric_state_free(st); }
};
using state_ptr = std::unique_ptr<lumaric_state_t, state_deleter>;

// Everything a caller can see of a trace, as bytes: status, and per path in
// list order its area, sign, tree links (as list indices) and curve.
std::string trace_bytes(const lumaric_state_t *st) {
  std::string s;
  auto put = [&s](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
  put(&st->status, sizeof st->status);
  std::map<const lumaric_path_t *, int> index;
  int k = 0;
  for (const lumaric_path_t *p = st->plist; p; p = p->next) index[p] = k++;
  index[nullptr] = -1;
  for (const lumaric_path_t *p = st->plist; p; p = p->next) {
    int links[2] = {index[p->childlist], index[p->sibling]};
    put(&p->area, sizeof p->area);
    put(&p->sign, sizeof p->sign);
    put(links, sizeof links);
    put(&p->curve.n, sizeof p->curve.n);
    if (p->curve.n > 0) {
      put(p->curve.tag, p->curve.n * sizeof(int32_t));
      put(p->curve.c, p->curve.n * sizeof(lumaric_dpoint_t[3]));
    }
  }
  return s;
}

struct picture {
  const char *name;
  bm_ptr bm;
};

std::vector<picture> pictures() {
  std::vector<picture> p;
  p.push_back({"noise", bm_ptr(testsupport::noise_bitmap(300, 260, 45))});
  p.push_back({"nested rings", bm_ptr(testsupport::nested_rings_bitmap(40, 30))});
  return p;
}

struct run_s {
  std::string bytes;
  int err = 0;
  int fitted = 0;         // paths with a curve at the start of the list
  bool rest_empty = true; // and none after them
};

run_s trace(const lumaric_bitmap_t *bm, int threads, int opticurve = 1) {
  lumaric_param_t *param = lumaric_param_default();
  param->threads = threads;
  param->opticurve = opticurve;
  errno = 0;
  state_ptr st(lumaric_trace(param, bm));
  run_s r;
  r.err = errno;
  lumaric_param_free(param);
  if (!st) return r;
  r.bytes = trace_bytes(st.get());
  const lumaric_path_t *p = st->plist;
  for (; p && p->curve.n > 0; p = p->next) r.fitted++;
  for (; p; p = p->next) r.rest_empty = r.rest_empty && p->curve.n == 0 && !p->curve.c;
  return r;
}

TEST(Threads, DefaultIsEveryCore) {
  lumaric_param_t *param = lumaric_param_default();
  EXPECT_EQ(param->threads, 0);
  lumaric_param_free(param);
}

TEST(Threads, SamePathsForEveryThreadCount) {
  for (const picture &pic : pictures()) {
    for (int opticurve : {1, 0}) {
      SCOPED_TRACE(std::string(pic.name) + (opticurve ? "" : ", no joining"));
      run_s one = trace(pic.bm.get(), 1, opticurve);
      ASSERT_GT(one.bytes.size(), 100000u);
      for (int threads : {2, 3, 7, 16, 0}) {
        run_s r = trace(pic.bm.get(), threads, opticurve);
        EXPECT_TRUE(r.bytes == one.bytes) << threads << " threads";
      }
    }
  }
}

#ifdef LUMARIC_TEST_HOOKS
// Fails allocation number fail_nth (from 1) of the path with list index
// fail_path, whichever thread fits it.
int fail_path = -1, fail_nth = 0;
std::map<int, int> calls_in_path;

int path_hook() {
  if (lumaric_fitting_path != fail_path) return 0;
  return ++calls_in_path[fail_path] == fail_nth;
}

struct fail_case {
  const char *name;
  int path; // -1: the last
  int nth;
};

class InjectedFailure : public testing::TestWithParam<fail_case> {};

// Paths before the failing one complete, it and every later one empty,
// TRACE_INCOMPLETE and ENOMEM: the same bytes on every thread count.
TEST_P(InjectedFailure, SameResultOnEveryThreadCount) {
  bm_ptr bm(testsupport::nested_rings_bitmap(40, 30));
  const int npaths = 40 * 30 * 6;
  fail_path = GetParam().path < 0 ? npaths - 1 : GetParam().path;
  fail_nth = GetParam().nth;
  lumaric_alloc_fail_hook = path_hook;
  std::vector<run_s> runs;
  for (int threads : {1, 2, 7}) {
    calls_in_path.clear();
    runs.push_back(trace(bm.get(), threads));
  }
  lumaric_alloc_fail_hook = nullptr;

  const std::string &one = runs[0].bytes;
  ASSERT_FALSE(one.empty());
  int32_t status;
  std::memcpy(&status, one.data(), sizeof status);
  EXPECT_EQ(status, TRACE_INCOMPLETE);
  EXPECT_EQ(runs[0].err, ENOMEM);
  EXPECT_EQ(runs[0].fitted, fail_path);
  EXPECT_TRUE(runs[0].rest_empty);
  for (size_t i = 1; i < runs.size(); i++) {
    EXPECT_TRUE(runs[i].bytes == one) << "run " << i;
    EXPECT_EQ(runs[i].err, ENOMEM) << "run " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedFailure,
                         testing::Values(fail_case{"FirstPath", 0, 1}, fail_case{"Second", 1, 3},
                                         fail_case{"Early", 2000, 2}, fail_case{"Late", 5000, 9},
                                         fail_case{"LastPath", -1, 1}),
                         [](const testing::TestParamInfo<fail_case> &i) {
                           return std::string(i.param.name);
                         });
#endif

struct report_log {
  std::vector<double> values;
  std::thread::id caller;
  bool other_thread = false;
};

void log_report(double d, void *data) {
  auto *log = static_cast<report_log *>(data);
  if (std::this_thread::get_id() != log->caller) log->other_thread = true;
  log->values.push_back(d);
}

TEST(Threads, ProgressOnTheCallingThreadInTheSameSequence) {
  bm_ptr bm(testsupport::noise_bitmap(300, 260, 45));
  std::vector<std::vector<double>> sequences;
  for (int threads : {1, 2, 7}) {
    report_log log;
    log.caller = std::this_thread::get_id();
    lumaric_param_t *param = lumaric_param_default();
    param->threads = threads;
    param->progress.callback = log_report;
    param->progress.data = &log;
    state_ptr st(lumaric_trace(param, bm.get()));
    lumaric_param_free(param);
    ASSERT_TRUE(st);
    EXPECT_FALSE(log.other_thread) << threads << " threads";
    ASSERT_GT(log.values.size(), 100u);
    for (size_t i = 1; i < log.values.size(); i++) ASSERT_LE(log.values[i - 1], log.values[i]);
    EXPECT_EQ(log.values.back(), 1.0);
    sequences.push_back(log.values);
  }
  EXPECT_EQ(sequences[1], sequences[0]);
  EXPECT_EQ(sequences[2], sequences[0]);
}

} // namespace
