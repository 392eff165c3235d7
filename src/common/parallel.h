// Purpose: the thread count of both programs and the library, and the one
// way they run work on several threads: a fixed set of workers, the first
// on the calling thread.  Results never depend on the number of workers;
// callers place them by index.
#ifndef LUMARIC_PARALLEL_H
#define LUMARIC_PARALLEL_H

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <condition_variable>
#include <mutex>
#include <new>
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

namespace parallel_detail {

// A call of run_workers: its shares 1 .. shares - 1 wait to be taken by
// the pool's threads or by the caller, share 0 being the caller's own.
struct job_s {
  void (*call)(void *body, int w) = nullptr;
  void *body = nullptr;
  memory_budget *budget = nullptr;
  int shares = 0;
  int next = 1;       // the next share not taken (under the pool's lock)
  int unfinished = 0; // shares taken by the pool's threads and not done
  std::mutex mu;      // guards unfinished
  std::condition_variable done;
};

// Threads started once and kept for the calls that follow: a thread costs
// more to start than many a call's work (the 30 threads of a page traced on
// 15 cost a tenth of its time), and a thread kept keeps its allocator
// arena, whose memory it reuses.  Jobs of several callers at once share
// them; a caller takes its own shares that no thread has taken, so a call
// never waits for a thread to be free, and one on a thread of the pool
// (work inside work) cannot wait for itself.
class pool_s {
public:
  // Offers the shares of j to the threads, starting more while fewer are
  // idle than it has shares to give (as far as threads can be started).
  void post(job_s *j) {
    int start;
    {
      std::lock_guard<std::mutex> lock(mu_);
      try {
        jobs_.push_back(j);
      } catch (const std::bad_alloc &) {
        return; // the caller does it all
      }
      start = claim_threads(j->shares - 1);
      if (idle_ - start <= j->shares - 1)
        work_.notify_all();
      else
        for (int k = 1; k < j->shares; k++) work_.notify_one();
    }
    spawn(start);
  }

  // Starts threads until n are idle or on their way.
  void prepare(int n) {
    int start;
    {
      std::lock_guard<std::mutex> lock(mu_);
      start = claim_threads(n);
    }
    spawn(start);
  }

  // The next share of j that no one has taken, or j->shares when none is
  // left (and j is offered no more).
  int take(job_s *j) {
    std::lock_guard<std::mutex> lock(mu_);
    int w = j->next < j->shares ? j->next++ : j->shares;
    if (j->next >= j->shares) retire(j);
    return w;
  }

private:
  static constexpr int MAX_POOL = 4096;

  std::mutex mu_; // guards everything below
  std::condition_variable work_;
  std::vector<job_s *> jobs_; // jobs with shares to take
  int threads_ = 0, idle_ = 0;

  // The threads to start so that n are idle, counted as idle already
  // (under the lock).
  int claim_threads(int n) {
    int start = n - idle_;
    if (start > MAX_POOL - threads_) start = MAX_POOL - threads_;
    if (start <= 0) return 0;
    threads_ += start;
    idle_ += start;
    return start;
  }

  // Starts n threads claimed: one, which starts the others in two halves
  // before it serves, so that its caller waits for the start of one thread
  // and the last starts after a few.  Those that cannot start are
  // uncounted; their work is done by the threads there are and the callers.
  void spawn(int n) {
    if (n <= 0) return;
    try {
      std::thread(&pool_s::serve, this, n - 1).detach();
    } catch (...) { // std::system_error
      std::lock_guard<std::mutex> lock(mu_);
      threads_ -= n;
      idle_ -= n;
    }
  }

  void retire(job_s *j) {
    for (size_t k = 0; k < jobs_.size(); k++)
      if (jobs_[k] == j) {
        jobs_.erase(jobs_.begin() + (ptrdiff_t)k);
        return;
      }
  }

  void serve(int more) {
    spawn(more / 2);
    spawn(more - more / 2);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return !jobs_.empty(); });
      job_s *j = jobs_.front();
      const int w = j->next++;
      if (j->next >= j->shares) retire(j);
      {
        std::lock_guard<std::mutex> count(j->mu);
        j->unfinished++;
      }
      idle_--;
      lock.unlock();
      {
        budget_scope scope(j->budget);
        j->call(j->body, w);
      }
      lock.lock();
      idle_++;
      // the caller may return and end j once the count is nothing
      std::lock_guard<std::mutex> count(j->mu);
      if (--j->unfinished == 0) j->done.notify_all();
    }
  }
};

// The pool of this process, made on first use and never ended: its threads
// wait for work until the process exits.  A child forked from a process
// that had one starts a pool of its own.
inline pool_s &pool() {
  static std::atomic<pool_s *> made{nullptr};
  static std::atomic<pid_t> owner{0};
  static std::mutex making;
  pool_s *p = made.load(std::memory_order_acquire);
  if (p && owner.load(std::memory_order_relaxed) == getpid()) return *p;
  std::lock_guard<std::mutex> lock(making);
  p = made.load(std::memory_order_acquire);
  if (!p || owner.load(std::memory_order_relaxed) != getpid()) {
    p = new pool_s; // a forked child's old one is left as it was
    owner.store(getpid(), std::memory_order_relaxed);
    made.store(p, std::memory_order_release);
  }
  return *p;
}

} // namespace parallel_detail

// Starts the threads that calls of run_workers with this many workers take,
// so that the first finds them started: a program calls it before it reads
// its input.
inline void prepare_workers(int workers) {
#ifndef __EMSCRIPTEN__
  if (workers > 1 && THREADS_AVAILABLE) parallel_detail::pool().prepare(workers - 1);
#else
  (void)workers;
#endif
}

// Calls body(w) once for every worker w in 0 .. workers - 1 and returns when
// all have finished.  Worker 0 runs on the calling thread; the others run on
// the threads of a pool kept from call to call, and those that no thread
// takes (when none can be started, or all are busy) on the calling thread
// after worker 0, so every share of the work is done.  Every worker's work
// charges the calling thread's memory budget.
template <class F> void run_workers(int workers, F body) {
  if (workers <= 1 || !THREADS_AVAILABLE) {
    for (int w = 0; w < (workers > 1 ? workers : 1); w++) body(w);
    return;
  }
#ifdef __EMSCRIPTEN__
  // A WebAssembly module has a few web workers for all its threads, and
  // its threads wait on one another in ways a kept thread would block (the
  // module's own calls hung): each call starts its threads and joins them.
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
#else
  parallel_detail::job_s job;
  job.call = [](void *b, int w) { (*static_cast<F *>(b))(w); };
  job.body = &body;
  job.budget = budget_in_force();
  job.shares = workers;
  parallel_detail::pool_s &pool = parallel_detail::pool();
  pool.post(&job);
  body(0);
  for (int w; (w = pool.take(&job)) < workers;) body(w);
  std::unique_lock<std::mutex> lock(job.mu);
  job.done.wait(lock, [&] { return job.unfinished == 0; });
#endif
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
