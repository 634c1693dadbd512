#include "support/same_text.h"

#include <gtest/gtest.h>

#include <string>

namespace geotally {
namespace {

// Every length around the word boundaries, with a difference at every
// position: a compare that skipped a byte would miss one of them.
TEST(SameText, FindsADifferenceAtAnyPositionOfAnyLength) {
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string a(size, 'a');
    for (std::size_t i = 0; i < size; ++i) a[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(sameText(a, std::string(a))) << size;
    EXPECT_FALSE(sameText(a, a + "x")) << size;
    for (std::size_t i = 0; i < size; ++i) {
      std::string b = a;
      b[i] = '#';
      EXPECT_FALSE(sameText(a, b)) << "size " << size << ", differing at " << i;
    }
  }
}

}  // namespace
}  // namespace geotally
