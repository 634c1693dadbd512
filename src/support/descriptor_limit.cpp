/*
 * Lifts the soft descriptor limit to the hard one, and measures the room left under it by counting
 * the entries of /proc/self/fd.
 */
#include "support/descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

namespace geotally {

void raiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  static_cast<void>(setrlimit(RLIMIT_NOFILE, &limit));
}

std::size_t spareDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::size_t open = 0;
  if (DIR* descriptors = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(descriptors)) open += entry->d_name[0] != '.';
    closedir(descriptors);
    --open;  // the listing's own
  }
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  // The soft limit can lie below the number already open, where the unsigned difference would wrap
  // to a huge count.
  return soft > open ? soft - open : 0;
}

}  // namespace geotally
