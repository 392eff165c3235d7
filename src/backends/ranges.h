// Purpose: writing a list on several threads with the bytes of one thread.
// The items are formatted in ranges on the workers, each range into memory
// of its own, and the texts are written out in order; a window of ranges
// at a time bounds the memory held.
#ifndef LUMARIC_RANGES_H
#define LUMARIC_RANGES_H

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "backends/writer.h"
#include "common/parallel.h"

// A memory sink's receiver: appends to the std::string at ctx.
inline int append_to_string(void *ctx, const char *data, size_t len) {
  try {
    static_cast<std::string *>(ctx)->append(data, len);
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

// The paths of the sibling list starting at list, in order.
inline std::vector<const lumaric_path_t *> siblings_of(const lumaric_path_t *list) {
  std::vector<const lumaric_path_t *> v;
  for (const lumaric_path_t *p = list; p; p = p->sibling) v.push_back(p);
  return v;
}

// Calls format(f, item) for every item in order, f a sink whose bytes reach
// out in the order of the items, as if format had written to out itself.
// format must write through f alone and keep nothing from one item to the
// next; threads as in the tracing parameters (0: every core).
template <class T, class F>
void write_items(sink_t *out, const std::vector<T> &items, int threads, F format) {
  // Ranges of at least MIN_CHUNK items, so that a short list (a logo, a
  // colour layer) is written on the calling thread, where starting threads
  // would cost more than they save; at most MAX_CHUNK, so that a window of
  // them holds little memory.
  constexpr size_t MIN_CHUNK = 64, MAX_CHUNK = 512;
  const size_t n = items.size();
  size_t workers = (size_t)thread_count(threads);
  if (workers > n / (2 * MIN_CHUNK)) workers = n / (2 * MIN_CHUNK);
  if (workers <= 1) {
    for (const T &item : items) format(out, item);
    return;
  }
  size_t chunk = n / (workers * 4);
  chunk = chunk < MIN_CHUNK ? MIN_CHUNK : chunk > MAX_CHUNK ? MAX_CHUNK : chunk;
  const size_t ranges = (n + chunk - 1) / chunk;
  // Ranges formatted at a time: a window of slots, range r in slot r %
  // window.  The calling thread writes each range once it is formatted, in
  // order, and formats ranges itself while the next is not ready, so that
  // writing overlaps the formatting of the ranges after it.
  const size_t window = workers * 2;
  std::vector<std::string> text(window);
  std::vector<int> err(window);
  std::vector<size_t> ready(window, SIZE_MAX); // the range a slot holds formatted
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0, written = 0; // ranges taken to format, and written
  auto format_range = [&](size_t r) {
    const size_t slot = r % window, a = r * chunk, b = a + chunk < n ? a + chunk : n;
    text[slot].clear();
    sink_t f(append_to_string, &text[slot]);
    try {
      for (size_t i = a; i < b; i++) format(&f, items[i]);
    } catch (const std::bad_alloc &) {
      if (!f.err) f.err = ENOMEM;
    }
    f.flush();
    err[slot] = f.err;
    std::lock_guard<std::mutex> lock(mu);
    ready[slot] = r;
    cv.notify_all();
  };
  run_workers((int)workers, [&](int w) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      const size_t slot = written % window;
      if (w == 0 && written < ranges && ready[slot] == written) {
        lock.unlock();
        if (err[slot] && !out->err) out->err = err[slot];
        out->put(text[slot]);
        text[slot].clear(); // its memory serves a later range
        lock.lock();
        ready[slot] = SIZE_MAX;
        written++;
        cv.notify_all();
      } else if (next < ranges && next < written + window) {
        const size_t r = next++;
        lock.unlock();
        format_range(r);
        lock.lock();
      } else if (w == 0 ? written == ranges : next == ranges) {
        return;
      } else {
        cv.wait(lock);
      }
    }
  });
}

#endif
