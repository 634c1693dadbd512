/*
 * Checks how a start time becomes an instant in UTC, and the exact message for a value that does
 * not fit. The parseStartTime tests cover the value alone; the getDateOption tests cover which
 * argument decides, the text put before a parse message and the default without the option.
 * Messages are compared in full, so they also fix the order of the checks: fields with their
 * ranges from left to right, then left-over text, then the day against its month. Only the default
 * depends on the clock.
 */
#include "main/date_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

struct AcceptedDate {
  std::string value;
  // Counted from 1970-01-01T00:00:00, so the seconds are negative for earlier times, as for the
  // year 0000 below.
  Instant expected;
};

TEST(ParseStartTime, AcceptsTheFormAsUtcToTheNanosecond) {
  // The hour may have a single digit: "T7" and "T07" give the same instant. A fraction may follow
  // a point or a comma, and ".5" is 500000000 nanoseconds. Digits after the ninth are cut off, not
  // rounded, so ".9999999999999" stays at 999999999 and does not carry into the next second.
  const std::vector<AcceptedDate> cases = {
      {"1970-01-01T00:00:00", {0, 0}},
      {"2024-02-29T00:00:00", {1709164800, 0}},
      {"2000-02-29T00:00:00", {951782400, 0}},
      {"2023-01-02T07:04:05", {1672643045, 0}},
      {"2023-01-02T7:04:05", {1672643045, 0}},
      {"2023-01-02T03:04:05.5", {1672628645, 500000000}},
      {"2023-01-02T03:04:05,5", {1672628645, 500000000}},
      {"2023-01-02T03:04:05.000000001", {1672628645, 1}},
      {"2023-01-02T03:04:05.1234567891", {1672628645, 123456789}},
      {"2023-01-02T03:04:05.9999999999999", {1672628645, 999999999}},
      {"0000-01-01T00:00:00", {-62167219200, 0}},
      {"9999-12-31T23:59:59", {253402300799, 0}},
      {"2999-01-01T00:00:00", {32472144000, 0}},  // in the future: still accepted
  };
  for (const AcceptedDate& c : cases) {
    SCOPED_TRACE(c.value);
    const Result<Instant> start = parseStartTime(c.value);
    // Ends the test on a failure, because the lines below read the value.
    ASSERT_TRUE(start.has_value()) << start.error().message();
    EXPECT_EQ(start->seconds, c.expected.seconds);
    EXPECT_EQ(start->nanoseconds, c.expected.nanoseconds);
  }
}

struct RejectedDate {
  std::string value;
  std::string message;  // without the leading `parsing time "value"`
};

TEST(ParseStartTime, NamesTheFirstPartThatDoesNotFit) {
  // Used where a part does not match the form. What follows quotes the rest of the value and then
  // the piece of the form expected there: in "2023-1-02T00:00:00" the year and the dash are
  // already read, which leaves "1-02T00:00:00" against "01".
  const std::string as = R"( as "2006-01-02T15:04:05": cannot parse )";
  // Some values have two faults, to fix which one is named. "2023-01-99T24:00:00" fails on its
  // hour, because day 99 is compared with the month only at the end.
  const std::vector<RejectedDate> cases = {
      // A field that is missing, short or not digits: the rest from its start.
      {"", as + R"("" as "2006")"},
      {"23-01-02T00:00:00", as + R"("23-01-02T00:00:00" as "2006")"},
      {"20x3-01-02T00:00:00", as + R"("20x3-01-02T00:00:00" as "2006")"},
      {"2023-1-02T00:00:00", as + R"("1-02T00:00:00" as "01")"},
      {"2023-01-2T00:00:00", as + R"("2T00:00:00" as "02")"},
      {"2023-01-02T", as + R"("" as "15")"},
      {"2023-01-02T-1:04:05", as + R"("-1:04:05" as "15")"},
      {"2023-01-02T03:4:05", as + R"("4:05" as "04")"},
      {"2023-01-02T03:04:5", as + R"("5" as "05")"},
      // A separator that is not where it belongs: the rest from there.
      {"2023/01/02T00:00:00", as + R"("/01/02T00:00:00" as "-")"},
      {"2023-01-02 03:04:05", as + R"(" 03:04:05" as "T")"},
      {"2023-01-02t03:04:05", as + R"("t03:04:05" as "T")"},
      {"2023-01-02T123:04:05", as + R"("3:04:05" as ":")"},
      {"2023-01-02T03:04", as + R"("" as ":")"},
      // Ranges, checked as each field is read.
      {"2023-13-01T00:00:00", ": month out of range"},
      {"2023-00-01T00:00:00", ": month out of range"},
      {"2023-01-01T24:00:00", ": hour out of range"},
      {"2023-01-01T00:60:00", ": minute out of range"},
      {"2023-01-01T00:00:60", ": second out of range"},
      {"2023-01-99T24:00:00", ": hour out of range"},
      // Text left over, reported before the day is compared with its month.
      {"2023-01-02T03:04:05Z", R"(: extra text: "Z")"},
      {"2023-01-02T03:04:05+01:00", R"(: extra text: "+01:00")"},
      {"2023-01-02T03:04:05 ", R"(: extra text: " ")"},
      {"2023-01-02T03:04:05.", R"(: extra text: ".")"},
      {"2023-01-02T03:04:05.5x", R"(: extra text: "x")"},
      {"2023-02-30T00:00:00Z", R"(: extra text: "Z")"},
      {"2023-01-00T00:00:00Z", R"(: extra text: "Z")"},
      // The day, compared with its month last.
      {"2023-02-29T00:00:00", ": day out of range"},
      {"1900-02-29T00:00:00", ": day out of range"},
      {"2023-04-31T12:00:00", ": day out of range"},
      {"2023-01-00T00:00:00", ": day out of range"},
      {"2023-01-32T00:00:00", ": day out of range"},
  };
  for (const RejectedDate& c : cases) {
    SCOPED_TRACE(c.value);
    const Result<Instant> start = parseStartTime(c.value);
    ASSERT_FALSE(start.has_value());
    // The value is put in unescaped, which works only while no case holds a quote, a backslash or
    // a byte that the messages escape.
    EXPECT_EQ(start.error().message(), "parsing time \"" + c.value + "\"" + c.message);
  }
}

TEST(ParseStartTime, QuotesTheValueInMessages) {
  // '"' and '\' get a backslash, bytes outside 0x20..0x7F become \xNN (each
  // byte of a UTF-8 character too), 0x7F stays as it is.
  const std::string value = "2023-01-02T03:04:05\"\\\xC3\xA9\x7F\t";
  // The time itself is complete after "05", so the last six bytes are the extra text, and the
  // message holds their escaped form twice: within the whole value and alone.
  const Result<Instant> start = parseStartTime(value);
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message(),
            "parsing time \"2023-01-02T03:04:05\\\"\\\\\\xc3\\xa9\x7F\\x09\": extra text: "
            "\"\\\"\\\\\\xc3\\xa9\x7F\\x09\"");
}

TEST(GetDateOption, FirstDateFromDecides) {
  // The bare "--date-from" has no "=" and does not count, so the second entry decides and "bad"
  // causes no failure.
  const std::vector<std::string> goodFirst = {"--date-from", "--date-from=2023-01-02T03:04:05",
                                              "--date-from=bad"};
  const Result<Instant> start = getDateOption(goodFirst);
  ASSERT_TRUE(start.has_value()) << start.error().message();
  EXPECT_EQ(*start, (Instant{1672628645, 0}));

  // A valid later value does not replace a first one that fails.
  const std::vector<std::string> badFirst = {"--date-from=2023-01-02T03:04:05Z",
                                             "--date-from=2023-01-02T03:04:05"};
  const Result<Instant> failed = getDateOption(badFirst);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "invalid date format, expected 2006-01-02T15:04:05: parsing time "
            "\"2023-01-02T03:04:05Z\": extra text: \"Z\"");
}

TEST(GetDateOption, DefaultsToExactlyOneDayAgo) {
  // Names are case-sensitive, so "--Date-from=" leaves the default in force.
  const std::vector<std::string> options = {"--log-file=a.log", "--Date-from=2023-01-02T03:04:05"};
  // Reading the clock on both sides of the call gives exact bounds without a tolerance, provided
  // the clock is not set back in between.
  Instant before = Instant::now();
  const Result<Instant> start = getDateOption(options);
  Instant after = Instant::now();
  ASSERT_TRUE(start.has_value());
  // Only the seconds move, so the default must keep its nanoseconds: cut to a whole second, it
  // would usually fall below the lower bound.
  before.seconds -= 86400;
  after.seconds -= 86400;
  EXPECT_LE(before, *start);
  EXPECT_LE(*start, after);
}

}  // namespace
}  // namespace geotally
