#include "logformat/delimiter_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace geotally {
namespace {

// The plain search the masks stand in for.
const char* plainFind(const char* at, const char* end, std::string_view wanted) {
  for (; at != end; ++at) {
    if (*at == '\n' || wanted.find(*at) != std::string_view::npos) return at;
  }
  return end;
}

// Random texts dense in delimiters, of sizes around the window and chunk
// sizes, searched from every place for every slot: in order as a scanner
// goes, with jumps ahead, and back.
TEST(DelimiterMasks, FindsWhatAPlainSearchFinds) {
  // Each count of delimiters has a fill of its own.
  const std::string allDelimiters = " \"]\t\x80[|";
  ASSERT_EQ(allDelimiters.size(), DelimiterMasks::kMaxDelimiters);
  const std::string alphabet = allDelimiters + std::string("\n\rax\0", 5);
  std::mt19937 random(20270103);
  for (MaskMethod method : {MaskMethod::avx2, MaskMethod::sse2, MaskMethod::portable}) {
    if (!runsOn(method)) continue;
    for (std::size_t count = 0; count <= allDelimiters.size(); ++count) {
      const std::string delimiters = allDelimiters.substr(0, count);
      for (std::size_t size : {0, 1, 63, 64, 65, 200, 1023, 1024, 1025, 2048, 3000}) {
        std::string text(size, 'a');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const char* const end = text.data() + text.size();
        for (std::size_t slot = 0; slot <= count; ++slot) {
          // The last slot holds the line feeds alone.
          const std::string_view one = std::string_view(delimiters).substr(slot, 1);
          DelimiterMasks inOrder(text, delimiters, method);
          for (std::size_t at = 0; at <= size; ++at) {
            ASSERT_EQ(inOrder.find(text.data() + at, slot), plainFind(text.data() + at, end, one))
                << "method " << static_cast<int>(method) << " count " << count << " size " << size
                << " slot " << slot << " at " << at;
          }
          DelimiterMasks jumping(text, delimiters, method);
          for (std::size_t at = 0; at <= size; at += 1 + random() % 1500) {
            ASSERT_EQ(jumping.find(text.data() + at, slot), plainFind(text.data() + at, end, one));
          }
          for (std::size_t at = size + 1; at-- > 0;
               at -= std::min<std::size_t>(at, random() % 700)) {
            ASSERT_EQ(jumping.find(text.data() + at, slot), plainFind(text.data() + at, end, one));
          }
        }
      }
    }
  }
}

// Delimiters the masks cannot tell apart stop a build with assertions at
// once, rather than give finds of the wrong slot: more than there are
// slots, a line feed (which has its own slot), or one byte twice.
TEST(DelimiterMasks, DelimitersTheyCannotTellApartFailAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string_view text = "a b";
  for (const std::string_view delimiters : {" \"]\t[|,;", " \n", " \" "}) {
    EXPECT_DEATH(DelimiterMasks(text, delimiters, MaskMethod::portable), "") << delimiters;
  }
  DelimiterMasks usable(text, " \"", MaskMethod::portable);
  EXPECT_EQ(usable.find(text.data(), 0), text.data() + 1);
#endif
}

}  // namespace
}  // namespace geotally
