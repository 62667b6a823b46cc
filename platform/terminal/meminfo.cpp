/*
 * Asks the kernel afresh on every call and keeps no state between calls.
 */
#include "platform/terminal/meminfo.h"

#include <unistd.h>

#include <cstdio>

namespace plat {

uint64_t AvailableMemoryBytes() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    }
    std::fclose(f);
    if (found) return kb * 1024;
  }
  // Reached both when the file cannot be opened and when none of its lines match; a failed sysconf
  // gives -1.
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

}  // namespace plat
