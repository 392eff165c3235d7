// Purpose: the memory budget of a piece of work done on one or several
// threads (the tracing of a page): the bytes of the large arrays it
// allocates are charged as they are made and given back only where the
// work runs on one thread between its parallel steps, so that whether
// the work passes its limit is the same however its threads interleave:
// within a step the count only grows, so the step passes it exactly when
// all it charges does.  A thread adds up its charges and passes them on a megabyte at a
// time (and when it stops working for the budget), so that a charge costs
// a thread-local addition; the overshoot is at most that per thread.
#ifndef LUMARIC_MEMORY_BUDGET_H
#define LUMARIC_MEMORY_BUDGET_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <vector>

struct memory_budget {
  long long limit = 0; // bytes; 0: no limit
  std::atomic<long long> used{0};
  std::atomic<bool> exceeded{false};

  explicit memory_budget(long long bytes) : limit(bytes) {}
};

namespace budget_detail {

inline constexpr long long BATCH = 1 << 20;

// The budget the calling thread charges, what it has charged and not
// passed on yet, and what it charges while charges are held back.
struct thread_charges {
  memory_budget *budget = nullptr;
  long long pending = 0;
  bool holding = false;
  long long held = 0;
};
// One a thread, not a global: each worker adds up its own charges without
// a lock and passes them on to the budget it was handed a batch at a time.
inline thread_local thread_charges here;

// The pending charges added to the budget: false when it is now exceeded.
inline bool pass_on() {
  thread_charges &t = here;
  const long long n = t.pending;
  t.pending = 0;
  if (!t.budget) return true;
  const long long now = t.budget->used.fetch_add(n, std::memory_order_relaxed) + n;
  if (t.budget->limit > 0 && now > t.budget->limit)
    t.budget->exceeded.store(true, std::memory_order_relaxed);
  return !t.budget->exceeded.load(std::memory_order_relaxed);
}

} // namespace budget_detail

// The budget that the calling thread's work charges, or null.
inline memory_budget *budget_in_force() { return budget_detail::here.budget; }

// n more bytes taken by the work: true, or false with errno ENOMEM when the
// budget is exceeded (the allocation is then not to be made).
inline bool budget_charge(size_t n) {
  budget_detail::thread_charges &t = budget_detail::here;
  if (!t.budget) return true;
  if (t.holding) {
    t.held += (long long)n;
    return true;
  }
  t.pending += (long long)n;
  const bool ok = t.pending < budget_detail::BATCH
                      ? !t.budget->exceeded.load(std::memory_order_relaxed)
                      : budget_detail::pass_on();
  if (!ok) errno = ENOMEM;
  return ok;
}

// n bytes that the work will take, known before it begins: charged and
// passed on at once, so that a need over the budget is refused before
// anything is done; as budget_charge otherwise.
inline bool budget_reserve(size_t n) {
  if (!budget_charge(n)) return false;
  if (budget_detail::here.holding || budget_detail::pass_on()) return true;
  errno = ENOMEM;
  return false;
}

// n bytes given back by the work where it runs on the calling thread
// alone (no worker charges the budget meanwhile): what was charged until
// then is passed on first, so whether it passed the limit is known, and
// the count is lowered by n.
inline void budget_release(size_t n) {
  if (!budget_in_force()) return;
  budget_detail::pass_on();
  budget_in_force()->used.fetch_sub((long long)n, std::memory_order_relaxed);
}

// The charges of a step of the work held back, to be charged as one once
// its outcome is known (what it takes less what it gives back, never below
// nothing, so that the budget's count only grows); a step holds none back
// inside another.
inline void budget_hold() {
  budget_detail::here.holding = true;
  budget_detail::here.held = 0;
}
inline long long budget_held() {
  budget_detail::here.holding = false;
  return budget_detail::here.held;
}

// What k workers hold at most when each holds what the largest of the
// items it took needs: the sum of the k largest of need(0) .. need(n - 1)
// (std::bad_alloc when there is no memory to find them).
template <class F> size_t budget_most_held(int k, int n, F need) {
  std::vector<size_t> v((size_t)std::max(n, 0));
  for (int i = 0; i < n; i++) v[(size_t)i] = need(i);
  k = std::min(k, n);
  if (k <= 0) return 0;
  std::nth_element(v.begin(), v.begin() + (k - 1), v.end(), std::greater<size_t>());
  size_t sum = 0;
  for (int i = 0; i < k; i++) sum += v[(size_t)i];
  return sum;
}

// While it lives, the calling thread's work charges b (null: nothing);
// the charges of the thread are passed on when it begins and ends.
class budget_scope {
public:
  explicit budget_scope(memory_budget *b) : saved_(budget_in_force()) {
    budget_detail::pass_on();
    budget_detail::here.budget = b;
  }
  ~budget_scope() {
    budget_detail::pass_on();
    budget_detail::here.budget = saved_;
  }
  budget_scope(const budget_scope &) = delete;
  budget_scope &operator=(const budget_scope &) = delete;

private:
  memory_budget *saved_;
};

#endif
