#include "main/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/instant.h"

namespace geotally {
namespace {

const Instant kStart = instantFromCivil(2026, 11, 1, 0, 0, 0, 0);
const Instant kEnd = instantFromCivil(2026, 11, 2, 0, 0, 0, 0);

RunSummary summaryOf(const RunCounts& counts) {
  RunSummary summary;
  summary.logFiles = {"/var/log/a.log", "b.log.gz"};
  summary.counts = counts;
  summary.window = Window{kStart, kEnd};
  return summary;
}

TEST(SummaryLines, CountsEveryReasonOnALineOfItsOwn) {
  RunCounts counts;
  counts.linesRead = 2 + 3 + 4 + 5 + 6 + 7 + 1 + 8 + 9;
  counts.counted = 2;
  counts.notCombinedLayout = 3;
  counts.unreadableTime = 4;
  counts.noAddress = 5;
  counts.noByteCount = 6;
  counts.beforeStart = 7;
  counts.afterEnd = 1;
  counts.excludedAddress = 8;
  counts.crawler = 9;
  counts.firstCounted = instantFromCivil(2026, 11, 1, 0, 0, 3, 500);
  counts.lastCounted = instantFromCivil(2026, 11, 1, 23, 59, 58, 0);
  EXPECT_EQ(summaryLines(summaryOf(counts)),
            (std::vector<std::string>{
                "geotally: read 45 lines from 2 files; counted 2",
                "geotally: left out 3 lines: not in the combined layout",
                "geotally: left out 4 lines: timestamp cannot be read",
                "geotally: left out 5 lines: no client address",
                "geotally: left out 6 lines: no readable byte count (such as \"-\")",
                "geotally: left out 7 lines: logged before the start",
                "geotally: left out 1 line: logged at or after the end",
                "geotally: left out 8 lines: excluded address",
                "geotally: left out 9 lines: crawler",
                "geotally: window: from 2026-11-01T00:00:00 until 2026-11-02T00:00:00 UTC",
                "geotally: counted requests logged from 2026-11-01T00:00:03.0000005 to "
                "2026-11-01T23:59:58 UTC",
            }));
}

TEST(SummaryLines, AnEmptyRunSaysSoAndGivesNoHint) {
  RunSummary summary = summaryOf(RunCounts{});
  summary.logFiles = {"empty.log"};
  // Without an end, the window line must stop after the start and have no "until" part.
  summary.window.end.reset();
  EXPECT_EQ(summaryLines(summary),
            (std::vector<std::string>{"geotally: read 0 lines from 1 file; counted 0",
                                      "geotally: window: from 2026-11-01T00:00:00 UTC"}));
}

// A pointer to member lets one loop raise a different counter in each case.
struct NothingCountedCase {
  std::uint64_t RunCounts::*mostly;
  std::string hint;
};

TEST(SummaryLines, NothingCountedSaysWhyFromTheCommonestReason) {
  const std::string layoutHint =
      "geotally: no line was counted: the logs have another layout, most likely; compare "
      "`head -1 /var/log/a.log` with ADDRESS - USER [10/Oct/2026:13:55:36 +0200] \"REQUEST\" "
      "STATUS BYTES \"REFERER\" \"USER-AGENT\"";
  const std::vector<NothingCountedCase> cases = {
      {&RunCounts::notCombinedLayout, layoutHint},
      {&RunCounts::unreadableTime, layoutHint},
      {&RunCounts::beforeStart,
       "geotally: no line was counted: the logs are older than the start; pass an earlier "
       "--date-from= (without it, only the last 24 hours count)"},
      {&RunCounts::afterEnd,
       "geotally: no line was counted: the logs are newer than the end; pass a later --date-to="},
      {&RunCounts::noByteCount,
       "geotally: no line was counted: most lines have no readable byte count (such as \"-\"); "
       "look at `head -1 /var/log/a.log`"},
      {&RunCounts::excludedAddress,
       "geotally: no line was counted: most lines came from the addresses --exclude-address= "
       "leaves out"},
      {&RunCounts::crawler,
       "geotally: no line was counted: most lines came from crawlers, which --exclude-crawlers "
       "leaves out"},
  };
  for (const NothingCountedCase& c : cases) {
    SCOPED_TRACE(c.hint);
    RunCounts counts;
    counts.linesRead = 11;
    counts.*c.mostly = 10;
    counts.noAddress = 1;  // another reason, outnumbered
    const std::vector<std::string> lines = summaryLines(summaryOf(counts));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.hint);
  }
}

TEST(SummaryLines, NamesIgnoredArgumentsAndCountsThoseBeyondFive) {
  RunCounts counts;
  counts.linesRead = 1;
  counts.counted = 1;
  RunSummary summary = summaryOf(counts);
  summary.ignored = {{"--date-form=2026-11-01T00:00:00", IgnoredArgument::Why::unknownOption},
                     {"--nice=5", IgnoredArgument::Why::repeated},
                     {"tab\there", IgnoredArgument::Why::unknownOption}};
  // Four more make seven ignored arguments: five are named and the other two are only counted. The
  // repeated "x" is listed each time, so equal arguments are not merged.
  for (int i = 0; i < 4; ++i) summary.ignored.push_back({"x", IgnoredArgument::Why::unknownOption});
  const std::vector<std::string> lines = summaryLines(summary);
  // Five named arguments and the line for the rest make six, and they must close the summary,
  // after the counts and the window.
  const std::vector<std::string> ignoredLines(lines.end() - 6, lines.end());
  EXPECT_EQ(ignoredLines,
            (std::vector<std::string>{
                "geotally: ignored \"--date-form=2026-11-01T00:00:00\": no such option",
                "geotally: ignored \"--nice=5\": only the first --nice= counts",
                "geotally: ignored \"tab\\x09here\": no such option",
                "geotally: ignored \"x\": no such option",
                "geotally: ignored \"x\": no such option",
                "geotally: ignored 2 more arguments",
            }));
}

}  // namespace
}  // namespace geotally
