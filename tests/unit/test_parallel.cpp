// Purpose: the workers of run_workers, whose threads are kept from call to
// call: every share runs once and the call returns when all are done, with
// calls inside calls and from several threads at once, in a forked child,
// and every share charging the caller's memory budget.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/memory_budget.h"
#include "common/parallel.h"

namespace {

// Runs calls of run_workers of the given width, each share of each call
// counting itself (and, below the top, calling in its turn); true when
// every share of every call ran once before its call returned.
bool shares_once(int width, int depth) {
  std::vector<std::atomic<int>> runs((size_t)width);
  std::atomic<bool> inner_ok{true};
  run_workers(width, [&](int w) {
    if (depth > 1 && !shares_once(width, depth - 1)) inner_ok = false;
    runs[(size_t)w]++;
  });
  for (auto &r : runs)
    if (r.load() != 1) return false;
  return inner_ok;
}

TEST(ThreadPool, EveryShareOnceWhenCallsNestAndOverlap) {
  struct nest_case {
    int width, depth, callers;
  } cases[] = {{1, 1, 1}, {2, 1, 1}, {7, 1, 1}, {16, 1, 1}, {3, 3, 1}, {5, 2, 4}, {9, 1, 6}};
  for (const nest_case &c : cases) {
    std::atomic<int> good{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < c.callers; k++)
      callers.emplace_back([&] {
        for (int rep = 0; rep < 20; rep++)
          if (shares_once(c.width, c.depth)) good++;
      });
    for (auto &t : callers) t.join();
    EXPECT_EQ(good.load(), 20 * c.callers) << c.width << " wide, " << c.depth << " deep";
  }
}

#if defined(__SANITIZE_THREAD__)
#define UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_TSAN 1
#endif
#endif

TEST(ThreadPool, ForkedChildRunsItsWorkers) {
#ifdef UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer starts no threads in a child forked from threads";
#endif
  ASSERT_TRUE(shares_once(8, 1)); // the parent's threads exist
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(shares_once(8, 2) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ThreadPool, SharesChargeTheCallersBudget) {
  memory_budget budget(0);
  {
    budget_scope scope(&budget);
    run_workers(6, [](int w) { budget_charge((size_t)(w + 1) << 20); });
  }
  EXPECT_EQ(budget.used.load(), 21ll << 20);
  // a thread of the pool charges nothing of a call without a budget
  run_workers(6, [](int) { EXPECT_EQ(budget_in_force(), nullptr); });
}

} // namespace
