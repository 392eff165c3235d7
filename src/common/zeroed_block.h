// Purpose: large zero-filled blocks for rasters.  A block of many megabytes
// is asked to be backed by huge pages where the system offers them on
// request, so that filling it takes a few hundred page faults instead of
// thousands; the memory used and every result stay as they are.
#ifndef LUMARIC_ZEROED_BLOCK_H
#define LUMARIC_ZEROED_BLOCK_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Ask for huge pages over the whole 2 MiB pages inside the block (a hint:
// without them, or on failure, nothing changes).
inline void advise_huge_pages(void *p, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
  if (!p || size < 4 * HUGE_PAGE) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

// calloc(1, size), with huge pages asked for when the block is large.
inline void *zeroed_block(size_t size) {
  void *p = std::calloc(1, size);
  advise_huge_pages(p, size);
  return p;
}

#endif
