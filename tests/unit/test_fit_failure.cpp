// Purpose: running out of memory anywhere inside a trace.  Every engine
// allocation is failed in turn: in decomposition the trace yields null and
// ENOMEM; in fitting it yields TRACE_INCOMPLETE with the paths before the
// failing one complete and every later one without a curve.  Nothing leaks
// (the sanitizer build's leak checker runs over this file).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "engine/bitmap.h"
#include "engine/curve.h"
#include "test_support.h"
#include "zedadivudo/zedadivudo.h"
#include "zedadivudo/zedadivudo.hpp"

#ifdef LUMARIC_TEST_HOOKS
namespace {

using testsupport::bm_ptr;
using testsupport::hook_calls;
using testsupport::hook_guard;

void record(double d, void *data) { static_cast<std::vector<double> *>(data)->push_back(d); }

TEST(FitFailure, EveryAllocationFailingInTurn) {
  // five paths: two squares, a ring with its hole, a bar
  bm_ptr bm(testsupport::bitmap_from_picture({"###...####.###", "###...#..#.###", "###...#..#.###",
                                              "......####....", "..............", "..##########..",
                                              "..##########.."}));
  for (int opticurve : {1, 0}) {
    zedadivudo::param_ptr param(lumaric_param_default());
    param->opticurve = opticurve;
    std::vector<double> reports;
    param->progress.callback = record;
    param->progress.data = &reports;

    int npaths = 0;
    {
      hook_guard guard(0);
      lumaric_state_t *st = lumaric_trace(param.get(), bm.get());
      ASSERT_NE(st, nullptr);
      ASSERT_EQ(st->status, TRACE_OK);
      for (lumaric_path_t *p = st->plist; p; p = p->next) npaths++;
      lumaric_state_free(st);
    }
    ASSERT_EQ(npaths, 5);

    bool decomposition_failed = false;
    std::set<int> failed_at_path;
    for (int k = 1;; k++) {
      hook_guard guard(k);
      reports.clear();
      errno = 0;
      lumaric_state_t *st = lumaric_trace(param.get(), bm.get());
      SCOPED_TRACE("allocation " + std::to_string(k));
      if (!st) {
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(failed_at_path.empty()) << "decomposition allocates first";
        decomposition_failed = true;
        continue;
      }
      std::vector<lumaric_path_t *> paths;
      for (lumaric_path_t *p = st->plist; p; p = p->next) paths.push_back(p);
      EXPECT_EQ((int)paths.size(), npaths);
      if (st->status == TRACE_OK) {
        for (lumaric_path_t *p : paths) EXPECT_GT(p->curve.n, 0);
        lumaric_state_free(st);
        EXPECT_GT(hook_calls, 0);
        EXPECT_LT(hook_calls, k); // every allocation has been failed once
        break;
      }
      EXPECT_EQ(st->status, TRACE_INCOMPLETE);
      size_t j = 0;
      while (j < paths.size() && paths[j]->curve.n > 0) j++;
      ASSERT_LT(j, paths.size());
      for (size_t i = 0; i < j; i++) {
        EXPECT_NE(paths[i]->curve.tag, nullptr);
        EXPECT_NE(paths[i]->curve.c, nullptr);
      }
      for (size_t i = j; i < paths.size(); i++) {
        EXPECT_EQ(paths[i]->curve.n, 0);
        EXPECT_EQ(paths[i]->curve.tag, nullptr);
        EXPECT_EQ(paths[i]->curve.c, nullptr);
      }
      failed_at_path.insert((int)j);
      // fitting stopped: the end of the range is never reported
      for (double d : reports) EXPECT_LT(d, 1.0);
      lumaric_state_free(st);
    }
    EXPECT_TRUE(decomposition_failed);
    EXPECT_EQ(failed_at_path, (std::set<int>{0, 1, 2, 3, 4}));
  }
}

} // namespace
#endif
