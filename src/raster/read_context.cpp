// Purpose: the memory a read may take when the caller sets no budget: what
// the system says is available to this process.
#include "raster/read_context.h"

#include <sys/resource.h>

#include <cstdio>

long long memory_available(void) {
  long long avail = -1;
  // the memory the kernel could give without swapping
  if (FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    long long kb;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) avail = kb * 1024;
    std::fclose(f);
  }
  // and the address space the process may still map
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    long long pages = 0, page = 4096;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    long long left = (long long)rl.rlim_cur - pages * page;
    if (left < 0) left = 0;
    if (avail < 0 || left < avail) avail = left;
  }
  return avail;
}

long long memory_for_work(long long max_memory, long long held) {
  const long long limit = max_memory > 0 ? max_memory - held : memory_available();
  if (max_memory <= 0 && limit < 0) return 0;
  return limit > 0 ? limit : 1;
}
