#include "logformat/log_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(LogRecord, GetFieldFindsEmptyValuesAndNamesMissingOnes) {
  LogRecord record;
  record.appendView("b", "2");
  record.appendView("a", "");
  record.appendView("B", "x y");
  record.appendView("ab", "-");

  Result<std::string_view> empty = record.GetField("a");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(*record.GetField("ab"), "-");

  // Names compare byte by byte: "A" is not "a".
  Result<std::string_view> missing = record.GetField("A");
  ASSERT_FALSE(missing.has_value());
  // The fields went in as b, a, B, ab but are listed sorted by byte value, so "B" (0x42) precedes
  // "a" (0x61), and the empty value of "a" leaves nothing after its colon.
  EXPECT_EQ(missing.error().message(),
            "field 'A' does not found in record {fields:map[B:x y a: ab:- b:2]}");

  EXPECT_EQ(LogRecord().GetField("x").error().message(),
            "field 'x' does not found in record {fields:map[]}");
}

TEST(LogRecord, GetIntFieldPassesOnBothKindsOfFailure) {
  LogRecord record;
  record.appendView("size", "5123");
  record.appendView("dash", "-");
  EXPECT_EQ(*record.GetIntField("size"), 5123);
  EXPECT_EQ(record.GetIntField("dash").error().message(), "parsing \"-\": invalid syntax");
  // A missing field must give the lookup's own error unchanged, not a parse error.
  EXPECT_EQ(record.GetIntField("nothing").error().message(),
            record.GetField("nothing").error().message());
}

TEST(LogRecord, SetUnsignedFieldWritesPlainDecimal) {
  struct Case {
    std::uint64_t value;
    std::string text;
    bool readsBack;
  };
  // The signed maximum, 9223372036854775807, is the last value that reads back; one more is still
  // stored as text, but GetIntField refuses it.
  const std::vector<Case> cases = {
      {0, "0", true},
      {7, "7", true},
      {1000, "1000", true},
      {9223372036854775807u, "9223372036854775807", true},
      {9223372036854775808u, "9223372036854775808", false},
      {18446744073709551615u, "18446744073709551615", false},
  };
  for (const Case& c : cases) {
    LogRecord record;
    record.SetUnsignedField("n", c.value);
    EXPECT_EQ(*record.GetField("n"), c.text);
    Result<std::int64_t> back = record.GetIntField("n");
    if (c.readsBack) {
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_EQ(static_cast<std::uint64_t>(*back), c.value);
    } else {
      ASSERT_FALSE(back.has_value()) << c.text;
      EXPECT_EQ(back.error().message(), "parsing \"" + c.text + "\": value out of range");
    }
  }
}

TEST(LogRecord, SettingANameAgainReplacesItsValue) {
  LogRecord record;
  record.appendView("line", "borrowed");
  record.SetUnsignedField("US_traffic", 1);
  record.SetUnsignedField("US_traffic", 22);
  // Replaces the borrowed view with a written number and must keep the field at index 0, since the
  // next call expects US_traffic at index 1.
  record.SetUnsignedField("line", 3);
  // The name may come from the very field being replaced.
  record.SetUnsignedField(record.fields()[1].name, 333);

  ASSERT_EQ(record.fields().size(), 2u);
  EXPECT_EQ(*record.GetField("US_traffic"), "333");
  EXPECT_EQ(*record.GetField("line"), "3");
}

// The reducer builds names in temporaries and fills one record with many
// fields; every text must stay readable as the record grows and moves.
TEST(LogRecord, OwnedTextsOutliveTheirSourcesGrowthAndMoves) {
  LogRecord record;
  for (std::uint64_t i = 0; i < 200; ++i) {
    // The name's temporary string dies at the end of this statement, so the record needs its own
    // copy.
    record.SetUnsignedField(std::to_string(i) + "_visits", i * 1000);
  }
  LogRecord moved = std::move(record);
  ASSERT_EQ(moved.fields().size(), 200u);
  for (std::uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(*moved.GetIntField(std::to_string(i) + "_visits"),
              static_cast<std::int64_t>(i * 1000));
  }
  moved.clear();
  EXPECT_TRUE(moved.fields().empty());
  EXPECT_FALSE(moved.GetField("0_visits").has_value());
}

// A name appended twice would leave the second field unseen by every
// lookup; a build with assertions stops there.
TEST(LogRecord, ANameAppendedTwiceFailsAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LogRecord record;
  record.appendView("a", "1");
  record.appendView("b", "2");
  EXPECT_DEATH(record.appendView("a", "3"), "");
#endif
}

}  // namespace
}  // namespace geotally
