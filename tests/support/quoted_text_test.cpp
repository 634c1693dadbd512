#include "support/quoted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(QuoteForMessage, EscapesWhatEachStyleNames) {
  struct Case {
    std::string text;
    std::string bytes;  // QuoteEscapes::bytes
    std::string json;   // QuoteEscapes::json
  };
  const std::vector<Case> cases = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {std::string("\0\t\n\x1f", 4), R"("\x00\x09\x0a\x1f")", R"("\u0000\u0009\u000a\u001f")"},
      {"\x7f", "\"\x7f\"", R"("\u007f")"},  // DEL is within 0x20..0x7F
      {"caf\xc3\xa9", R"("caf\xc3\xa9")", "\"caf\xc3\xa9\""},
      {"\xff", R"("\xff")", "\"\xff\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteForMessage(c.text), c.bytes) << c.bytes;
    EXPECT_EQ(quoteForMessage(c.text, QuoteEscapes::json), c.json) << c.json;
  }
}

}  // namespace
}  // namespace geotally
