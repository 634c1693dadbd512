#include "main/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace geotally {
namespace {

struct NiceCase {
  std::string argument;
  // No value means there is no usable request, which differs from 0, a valid nice value.
  std::optional<int> expected;
};

TEST(GetNiceOption, ReadsASignedDecimalCappedAt19) {
  // The cap comes after the number is read in the signed 64-bit range: 9223372036854775807 still
  // fits and gives 19, while 9223372036854775808 is one too large and gives nothing. Negative
  // numbers give nothing even when they fit, but -0 counts as 0.
  const std::vector<NiceCase> cases = {
      {"--nice=7", 7},
      {"--nice=0", 0},
      {"--nice=19", 19},
      {"--nice=20", 19},
      {"--nice=25", 19},
      {"--nice=1000000", 19},
      {"--nice=9223372036854775807", 19},
      {"--nice=+3", 3},
      {"--nice=007", 7},
      {"--nice=000000000000000000000000000005", 5},
      {"--nice=-0", 0},
      {"--nice=-000", 0},
      {"--nice=-1", std::nullopt},
      {"--nice=-9223372036854775808", std::nullopt},
      {"--nice=9223372036854775808", std::nullopt},
      {"--nice=-9223372036854775809", std::nullopt},
      {"--nice=99999999999999999999", std::nullopt},
      {"--nice=abc", std::nullopt},
      {"--nice=", std::nullopt},
      {"--nice= 5", std::nullopt},
      {"--nice=5 ", std::nullopt},
      {"--nice=1_0", std::nullopt},
      {"--nice=0x5", std::nullopt},
      {"--nice=+", std::nullopt},
      {"--nice=-", std::nullopt},
      {"--nice=+-5", std::nullopt},
      {"--nice=++5", std::nullopt},
      {"--nice=5.0", std::nullopt},
      {"--nice=\xD9\xA5", std::nullopt},  // a digit, but not an ASCII one
      {"--nice", std::nullopt},
      {"--NICE=5", std::nullopt},
      {"-nice=5", std::nullopt},
  };
  for (const NiceCase& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::vector<std::string> options = {c.argument};
    EXPECT_EQ(getNiceOption(options), c.expected);
  }
}

TEST(GetNiceOption, FirstNiceDecidesEvenWhenMalformed) {
  // The bare "--nice" and the "5" after it are not the option, so "--nice=x" is the first one, and
  // the later "--nice=5" does not make up for it.
  const std::vector<std::string> badFirst = {"stray", "--nice", "5", "--nice=x", "--nice=5"};
  EXPECT_EQ(getNiceOption(badFirst), std::nullopt);
  const std::vector<std::string> goodFirst = {"--log-file=a", "--nice=3", "--nice=x", "--nice=8"};
  EXPECT_EQ(getNiceOption(goodFirst), 3);
  EXPECT_EQ(getNiceOption({}), std::nullopt);
}

TEST(GetLogFiles, KeepsNonEmptyValuesInOrderWithRepeats) {
  const std::vector<std::string> options = {"--log-file=a.log",
                                            "--log-file=",
                                            "--nice=5",
                                            "--log-file=b.log",
                                            "--logfile=x",
                                            "--log-file",
                                            "c.log",
                                            "--LOG-FILE=d.log",
                                            "",
                                            "--log-file=a.log",
                                            "--log-file=--log-file=e.log"};
  EXPECT_EQ(getLogFiles(options),
            (std::vector<std::string>{"a.log", "b.log", "a.log", "--log-file=e.log"}));
}

TEST(GetLogFiles, OnlyEmptyValuesGiveNone) {
  const std::vector<std::string> options = {"--log-file=", "--log-file=", "stray"};
  EXPECT_TRUE(getLogFiles(options).empty());
}

TEST(HasSummaryOption, WantsTheExactArgument) {
  EXPECT_TRUE(hasSummaryOption(std::vector<std::string>{"--log-file=a", "--summary"}));
  EXPECT_FALSE(
      hasSummaryOption(std::vector<std::string>{"--summary=yes", "--Summary", "-summary"}));
  EXPECT_FALSE(hasSummaryOption({}));
}

TEST(GetIgnoredArguments, NamesUnknownOptionsAndRepeatsOfFirstCountsOptions) {
  using Why = IgnoredArgument::Why;
  const std::vector<std::string> options = {
      "--log-file=a.log",
      "--date-form=2026-11-01T00:00:00",
      "--date-from=2026-11-01T00:00:00",
      "--nice=5",
      "--log-file=a.log",
      "--date-to=2026-11-02T00:00:00",
      "--summary",
      "--summary",
      "--save-tally=t.json",
      "--add-tally=x",
      "--add-tally=y",
      "--nice=7",
      "--date-from=x",
      "--date-to=",
      "--summary=yes",
      "--log-file",
      "",
      "--log-file=",
      "--save-tally=u.tally",
      "--nice",
      "--nic",
  };
  EXPECT_EQ(getIgnoredArguments(options),
            (std::vector<IgnoredArgument>{
                {"--date-form=2026-11-01T00:00:00", Why::unknownOption},
                {"--nice=7", Why::repeated},
                {"--date-from=x", Why::repeated},
                {"--date-to=", Why::repeated},
                {"--summary=yes", Why::unknownOption},
                {"--log-file", Why::noEquals},
                {"", Why::unknownOption},
                {"--save-tally=u.tally", Why::repeated},
                {"--nice", Why::noEquals},
                {"--nic", Why::unknownOption},
            }));
}

// The field --real-ip-header= names is read only behind trusted proxies:
// without a --real-ip-from= that names one, wherever it stands, the first
// header option is ignored too, and its repeats as repeats.
TEST(GetIgnoredArguments, NamesARealIpHeaderWithoutProxies) {
  using Why = IgnoredArgument::Why;
  struct Case {
    std::vector<std::string> options;
    std::vector<IgnoredArgument> ignored;
  };
  const std::vector<Case> cases = {
      {{"--real-ip-header=x_real_ip"}, {{"--real-ip-header=x_real_ip", Why::withoutProxies}}},
      {{"--real-ip-header=a", "--real-ip-from=", "--real-ip-header=b"},
       {{"--real-ip-header=a", Why::withoutProxies}, {"--real-ip-header=b", Why::repeated}}},
      {{"--real-ip-header=a", "--real-ip-from=10.0.0.0/8"}, {}},
      {{"--real-ip-from=@proxies", "--real-ip-header=a", "--real-ip-header=b"},
       {{"--real-ip-header=b", Why::repeated}}},
      {{"--real-ip-from=10.0.0.0/8"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getIgnoredArguments(c.options), c.ignored) << c.options.front();
  }
}

}  // namespace
}  // namespace geotally
