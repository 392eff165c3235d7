// Purpose: the thread count of both programs and the library, and the one
// way they run work on several threads: a fixed set of workers, the first
// on the calling thread.  Results never depend on the number of workers;
// callers place them by index.
#ifndef LUMARIC_PARALLEL_H
#define LUMARIC_PARALLEL_H

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <thread>
#include <vector>

#include "common/memory_budget.h"

// The number of cores this process may run on (at least 1).
inline int available_cores(void) {
#ifndef __EMSCRIPTEN__ // which has no CPU affinity
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? (int)n : 1;
}

// Thread counts a command line accepts: 0 (every core) up to this; more
// threads than any machine has cores would only cost memory.
constexpr long MAX_THREADS = 4096;

// A -j argument: a whole decimal number from 0 to MAX_THREADS.
inline bool parse_thread_count(const char *arg, int *threads) {
  char *end;
  long n = std::strtol(arg, &end, 10);
  if (*arg == '\0' || *end != '\0' || n < 0 || n > MAX_THREADS) return false;
  *threads = (int)n;
  return true;
}

// Whether threads can be started: a WebAssembly build without them cannot,
// and work that waits for another thread must stay on the calling one.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool THREADS_AVAILABLE = false;
#else
constexpr bool THREADS_AVAILABLE = true;
#endif

// A requested thread count: 0 (or less) means every available core.
inline int thread_count(int requested) { return requested > 0 ? requested : available_cores(); }

// Calls body(w) once for every worker w in 0 .. workers - 1 and returns when
// all have finished.  Worker 0 runs on the calling thread; the others run on
// threads of their own, and a worker whose thread cannot be started runs on
// the calling thread after worker 0, so every share of the work is done.
// Every worker's work charges the calling thread's memory budget.
template <class F> void run_workers(int workers, F body) {
  std::vector<std::thread> threads;
  memory_budget *budget = budget_in_force();
  auto worker = [&body, budget](int w) {
    budget_scope scope(budget);
    body(w);
  };
  int started = 1;
  for (; started < workers; started++) {
    try {
      threads.emplace_back(worker, started);
    } catch (...) { // std::system_error, or std::bad_alloc of the vector
      break;
    }
  }
  body(0);
  for (int w = started; w < workers; w++) body(w);
  for (auto &t : threads) t.join();
}

// Calls body(i, w) once for every item i in 0 .. n - 1 on at most workers
// workers w (run as run_workers runs them), each taking the next item not
// yet taken, so that items of very different costs share out well.
template <class F> void run_items(int n, int workers, F body) {
  if (workers > n) workers = n;
  if (workers < 1) workers = 1;
  std::atomic<int> next{0};
  run_workers(workers, [&](int w) {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(i, w);
  });
}

// Splits the items 0 .. n - 1 into one contiguous range per worker, at
// most workers of them and each of at least min_items (but always one), and
// calls body(begin, end, w) for the range of every worker w as run_workers
// does.
template <class F> void run_split(int n, int workers, int min_items, F body) {
  if (min_items < 1) min_items = 1;
  if (workers > n / min_items) workers = n / min_items;
  if (workers < 1) workers = 1;
  run_workers(workers, [&](int w) {
    body(int((int64_t)n * w / workers), int((int64_t)n * (w + 1) / workers), w);
  });
}

#endif
