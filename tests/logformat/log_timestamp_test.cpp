#include "logformat/log_timestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

struct TimestampCase {
  std::string text;
  Instant expected;
};

TEST(ParseLogTimestamp, ReadsTheWrittenTimeMinusItsOffset) {
  // 2000-10-10T20:55:36Z is 971211336 seconds after the epoch.
  const std::vector<TimestampCase> cases = {
      {"10/Oct/2000:13:55:36 -0700", {971211336, 0}},
      {"10/Oct/2000:20:55:36 +0000", {971211336, 0}},
      {"10/Oct/2000:20:55:36 -0000", {971211336, 0}},
      {"11/Oct/2000:02:25:36 +0530", {971211336, 0}},
      {"10/oct/2000:20:55:36 +0000", {971211336, 0}},
      {"10/OCT/2000:20:55:36 +0000", {971211336, 0}},
      {"10/oCt/2000:20:55:36    +0000", {971211336, 0}},
      {"10/Oct/2000:7:55:36 +0000", {971164536, 0}},
      {"10/Oct/2000:07:55:36 +0000", {971164536, 0}},
      {"10/Oct/2000:20:55:36.5 +0000", {971211336, 500000000}},
      {"10/Oct/2000:20:55:36,001 +0000", {971211336, 1000000}},
      {"10/Oct/2000:20:55:36.1234567899 +0000", {971211336, 123456789}},
      // Offsets up to 24 hours and 60 minutes.
      {"11/Oct/2000:20:55:36 +2400", {971211336, 0}},
      {"10/Oct/2000:19:55:36 -0060", {971211336, 0}},
      {"29/Feb/2024:00:00:00 +0000", {1709164800, 0}},
      {"29/Feb/2000:00:00:00 +0000", {951782400, 0}},
      {"01/Jan/1970:00:00:00 +0100", {-3600, 0}},
      {"01/Jan/0000:00:00:00 +0000", {-62167219200, 0}},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Instant> instant = parseLogTimestamp(c.text);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(instant->seconds, c.expected.seconds);
    EXPECT_EQ(instant->nanoseconds, c.expected.nanoseconds);
  }
}

TEST(ParseLogTimestamp, KnowsEveryMonth) {
  const std::vector<std::string> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The first of each month of 2001, which is not a leap year.
  const std::vector<std::int64_t> firsts = {978307200, 980985600,  983404800,  986083200,
                                            988675200, 991353600,  993945600,  996624000,
                                            999302400, 1001894400, 1004572800, 1007164800};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::optional<Instant> instant =
        parseLogTimestamp("01/" + names[i] + "/2001:00:00:00 +0000");
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(instant->seconds, firsts[i]);
  }
}

TEST(ParseLogTimestamp, RejectsAnythingElse) {
  const std::vector<std::string> cases = {
      "",
      "1/Oct/2000:13:55:36 -0700",  // one-digit day
      "10/Oct/00:13:55:36 -0700",   // two-digit year
      "10/Oct/02000:13:55:36 -0700",
      "10/Oct/2000:13:55:36",  // no offset
      "10/Oct/2000:13:55:36 ",
      "10/Oct/2000:13:55:36 -07:00",
      "10/Oct/2000:13:55:36 -070",
      "10/Oct/2000:13:55:36 -07000",
      "10/Oct/2000:13:55:36 0700",
      "10/Oct/2000:13:55:36 +2500",
      "10/Oct/2000:13:55:36 +0061",
      "10/Oct/2000:13:55:36+0000",  // no blank
      "10/Oct/2000:13:55:36\t+0000",
      "[10/Oct/2000:13:55:36 -0700]",
      " 10/Oct/2000:13:55:36 -0700",
      "10/Oct/2000:13:55:36 -0700 ",
      "10/Oct/2000:13:55:36 -0700x",
      "31/Apr/2000:00:00:00 +0000",  // days that do not exist
      "29/Feb/2023:00:00:00 +0000",
      "29/Feb/1900:00:00:00 +0000",
      "00/Jan/2000:00:00:00 +0000",
      "32/Jan/2000:00:00:00 +0000",
      "10/Oxt/2000:13:55:36 -0700",
      "10/October/2000:13:55:36 -0700",
      "10/Oc/2000:13:55:36 -0700",
      "10/10/2000:13:55:36 -0700",
      "10/O\xE3t/2000:13:55:36 -0700",
      "10-Oct-2000:13:55:36 -0700",
      "10/Oct/2000 13:55:36 -0700",
      "10/Oct/2000:24:00:00 +0000",  // out of range
      "10/Oct/2000:13:60:00 +0000",
      "10/Oct/2000:13:55:60 +0000",
      "10/Oct/2000:013:55:36 -0700",
      "10/Oct/2000::55:36 -0700",
      "10/Oct/2000:13:5:36 -0700",
      "10/Oct/2000:13:55:6 -0700",
      "10/Oct/2000:13:55:36. -0700",  // a fraction needs a digit
      "10/Oct/2000:13:55:36.x -0700",
      "10/Oct/2000:13:55:36.5.5 -0700",
      "10/Oct/2000:13:55:36:00 -0700",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseLogTimestamp(text).has_value());
  }
}

}  // namespace
}  // namespace geotally

namespace geotally {
namespace {

struct FormCase {
  TimeForm form;
  std::string text;
  std::optional<Instant> expected;
};

TEST(ParseTimestamp, ReadsEachFormServersWrite) {
  const Instant instant{971211336, 0};  // 2000-10-10T20:55:36Z
  const std::vector<FormCase> cases = {
      {TimeForm::iso8601, "2000-10-10T13:55:36-07:00", instant},
      {TimeForm::iso8601, "2000-10-10T13:55:36-0700", instant},
      {TimeForm::iso8601, "2000-10-10T20:55:36Z", instant},
      {TimeForm::iso8601, "2000-10-10 20:55:36+00:00", instant},
      {TimeForm::iso8601, "2000-10-10T20:55:36.123456789Z", Instant{971211336, 123456789}},
      {TimeForm::iso8601, "2000-10-11T02:25:36+05:30", instant},
      {TimeForm::iso8601, "2000-10-10T20:55:36", std::nullopt},  // no offset
      {TimeForm::iso8601, "2000-13-10T20:55:36Z", std::nullopt},
      {TimeForm::iso8601, "2001-02-29T20:55:36Z", std::nullopt},
      {TimeForm::iso8601, "2000-10-10T24:00:00Z", std::nullopt},
      {TimeForm::iso8601, "2000-10-10T20:55:36Z ", std::nullopt},
      {TimeForm::iso8601, "10/Oct/2000:20:55:36 +0000", std::nullopt},
      {TimeForm::epochSeconds, "971211336", instant},
      {TimeForm::epochSeconds, "971211336.5", Instant{971211336, 500000000}},
      {TimeForm::epochSeconds, "971211336.", std::nullopt},
      {TimeForm::epochSeconds, "-971211336", std::nullopt},
      {TimeForm::epochSeconds, "9.7e8", std::nullopt},
      {TimeForm::epochSeconds, "1234567890123456789", std::nullopt},  // beyond 18 digits
      {TimeForm::epochMilliseconds, "971211336123", Instant{971211336, 123000000}},
      {TimeForm::epochMilliseconds, "971211336.1", std::nullopt},
      {TimeForm::epochMicroseconds, "971211336123456", Instant{971211336, 123456000}},
      {TimeForm::anyForm, "2000-10-10T20:55:36Z", instant},
      {TimeForm::anyForm, "10/Oct/2000:13:55:36 -0700", instant},
      {TimeForm::anyForm, "971211336", instant},
      {TimeForm::anyForm, "", std::nullopt},
      {TimeForm::logTimestamp, "10/Oct/2000:13:55:36 -0700", instant},
      {TimeForm::logTimestamp, "971211336", std::nullopt},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Instant> read = parseTimestamp(c.form, c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
}

// Shifting the seconds of an earlier timestamp must give what reading the
// text gives, or nothing; and it must give something for the common case of
// a later second of the same minute.
TEST(ShiftedSeconds, GivesWhatReadingGivesOrNothing) {
  struct Earlier {
    TimeForm form;
    std::string text;
  };
  const std::vector<Earlier> earlier = {
      {TimeForm::logTimestamp, "10/Oct/2000:13:55:36 -0700"},
      {TimeForm::logTimestamp, "10/Oct/2000:3:55:36.250 +0100"},
      {TimeForm::iso8601, "2000-10-10T13:55:36-07:00"},
      {TimeForm::anyForm, "2000-10-10T13:55:36.5Z"},
      {TimeForm::anyForm, "10/Oct/2000:13:55:36 -0700"},
      {TimeForm::anyForm, "1700000036"},
  };
  for (const Earlier& e : earlier) {
    const Instant read = *parseTimestamp(e.form, e.text);
    int shifted = 0;
    for (std::size_t at = 0; at < e.text.size(); ++at) {
      for (char c : std::string("0123456789:+- .Z")) {
        std::string text = e.text;
        text[at] = c;
        for (const std::string& candidate : {text, text.substr(0, at), text + "0"}) {
          const std::optional<Instant> got = shiftedSeconds(e.form, e.text, read, candidate);
          if (!got) continue;
          if (candidate != e.text) ++shifted;
          EXPECT_EQ(got, parseTimestamp(e.form, candidate)) << e.text << " to " << candidate;
        }
      }
    }
    // The other digits in each of the two places, less those past 59
    // (seconds 00 to 59 but 36); none for a count since the epoch.
    EXPECT_EQ(shifted, e.text == "1700000036" ? 0 : 9 + 5) << e.text;
  }
}

}  // namespace
}  // namespace geotally
