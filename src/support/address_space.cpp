#include "support/address_space.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>

namespace geotally {
namespace {

// Our threads keep little on their stacks: no deep recursion, no large
// arrays.
constexpr std::size_t kLimitedThreadStack = std::size_t{1} << 20;

}  // namespace

bool addressSpaceLimited() {
  static const bool limited = [] {
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  }();
  return limited;
}

void fitAddressSpaceLimit() {
  if (!addressSpaceLimited()) return;
  // One heap for every thread: nothing per line or per entry allocates, so
  // the threads seldom meet in the allocator.
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kLimitedThreadStack) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

}  // namespace geotally
