#include "support/short_literal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(ShortLiteral, StandsAtAPlaceExactlyWhenTheTextBeginsThere) {
  struct Case {
    std::string literal;
    std::string text;
    bool stands;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "anything", true},
      {"] \"", "] \"GET / HTTP/1.1\"", true},
      {"] \"", "]  \"GET", false},
      // Near the end of the text, where no eight bytes are left to load.
      {"] \"", "] \"", true},
      {"] \"", "] ", false},
      // Exactly eight bytes, and longer than one load holds.
      {"\" 200 \"-", "\" 200 \"-\" agent", true},
      {"\" 200 \"-", "\" 200 \"+\" agent", false},
      {"a literal of many bytes", "a literal of many bytes and more", true},
      {"a literal of many bytes", "a literal of many bytez and more", false},
      {"a literal of many bytes", "a literal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal + " at " + c.text);
    const ShortLiteral literal(c.literal);
    EXPECT_EQ(literal.standsAt(c.text.data(), c.text.data() + c.text.size()), c.stands);
  }
}

TEST(ShortLiteral, AppendingKeepsTheWholeTextComparable) {
  ShortLiteral literal("] ");
  literal.append("\"GET");
  EXPECT_EQ(literal.text(), "] \"GET");
  const std::string text = "] \"GET / HTTP/1.1\"";
  EXPECT_TRUE(literal.standsAt(text.data(), text.data() + text.size()));
  literal.append(" /index.html");  // now longer than one load
  EXPECT_FALSE(literal.standsAt(text.data(), text.data() + text.size()));
}

}  // namespace
}  // namespace geotally
