#include "logformat/integer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(ParseInteger, ReadsEveryForm) {
  struct Case {
    std::string text;
    std::int64_t value;
  };
  const std::vector<Case> cases = {
      {"512", 512},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"00", 0},
      {"-0", 0},
      {"+0", 0},
      {"017", 15},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0b101", 5},
      {"0B1_0", 2},
      {"1_000", 1000},
      {"1_2_3", 123},
      {"0x_1F", 31},
      {"0o_7", 7},
      {"0_17", 15},
      {"123456789012345678", 123456789012345678},
      {"1234567890123456789", 1234567890123456789},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fff_ffff_ffff_ffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
      {"0000000000000000000000000000012", 10},
      // Every length up to eight, read a word at a time.
      {"7", 7},
      {"10", 10},
      {"999", 999},
      {"1009", 1009},
      {"90210", 90210},
      {"100000", 100000},
      {"9999999", 9999999},
      {"12345678", 12345678},
      {"99999999", 99999999},
      {"123456789", 123456789},
  };
  for (const Case& c : cases) {
    Result<std::int64_t> result = parseInteger(c.text);
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message();
    EXPECT_EQ(*result, c.value) << c.text;
  }
}

TEST(ParseInteger, NamesTheFailureAndTheText) {
  // clang-format off
  const std::vector<std::string> syntax = {
      "", "+", "-", "+-5", "--5", "++5",
      "08", "09", "0o8", "0b2", "0x1g", "0128",
      "0x", "0b", "0o", "0X", "0B",
      "_1", "1_", "1__0", "-_5", "0x_", "0_", "0x1__F", "0x__1", "_",
      "1e3", "12a", " 5", "5 ", "5 5", "\t5", "5\n", "\xd9\xa5",
      // Bytes beside the digits, where one digit's bits could carry into
      // or borrow from the next.
      "1/", "/1", "1:", ":1", "12:4", "1234567:", "/2345678", "123\xfa" "5678", "\xff\xff",
      "9\x3a", "1234\x40", std::string("12\0" "4", 4),
      // A syntax fault after the digits have overflowed is still a syntax fault.
      "99999999999999999999x",
  };
  // clang-format on
  for (const std::string& text : syntax) {
    Result<std::int64_t> result = parseInteger(text);
    ASSERT_FALSE(result.has_value()) << text << " read as " << *result;
    EXPECT_EQ(result.error().message(), "parsing \"" + text + "\": invalid syntax");
  }

  const std::vector<std::string> range = {
      "9223372036854775808",  "-9223372036854775809",     "18446744073709551615",
      "18446744073709551616", "0x8000000000000000",       "-0x8000000000000001",
      "0xFFFFFFFFFFFFFFFFFF", "1" + std::string(40, '0'),
  };
  for (const std::string& text : range) {
    Result<std::int64_t> result = parseInteger(text);
    ASSERT_FALSE(result.has_value()) << text << " read as " << *result;
    EXPECT_EQ(result.error().message(), "parsing \"" + text + "\": value out of range");
  }
}

}  // namespace
}  // namespace geotally
