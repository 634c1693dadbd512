#include "support/byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace geotally {
namespace {

// Every length from 0 to well past the first eight-byte word, the byte
// wanted at every place or nowhere, and bytes with the high bit set around
// it (where a word-at-a-time compare would go wrong with a signed borrow):
// the search must give what a plain loop gives.
TEST(ByteSearch, AgreesWithAPlainLoopAtEveryLengthAndPlace) {
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {
      for (const char filler : {'a', '\x80', '\xff', '\x01'}) {
        std::string text(length, filler);
        if (place < length) text[place] = '"';
        const char* first = text.data();
        const char* last = text.data() + text.size();
        SCOPED_TRACE(::testing::Message()
                     << "length " << length << ", place " << place << ", filler " << int(filler));
        EXPECT_EQ(findByte(first, last, '"'), std::find(first, last, '"'));
        EXPECT_EQ(findByte(first, last, '\x81'), std::find(first, last, '\x81'));
      }
    }
  }
}

}  // namespace
}  // namespace geotally
