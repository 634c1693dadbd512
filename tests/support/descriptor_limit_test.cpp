#include "support/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace geotally {
namespace {

// From a low soft limit, as many systems set by default, to the hard one;
// the program's own run over many files is tested end to end beside main.
TEST(RaiseDescriptorLimit, LiftsTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard descriptor limit too low for this test";
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  raiseDescriptorLimit();

  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace geotally
