#include "main/run_summary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/quoted_text.h"

namespace geotally {
namespace {

constexpr std::string_view kPrefix = "geotally: ";
// More ignored arguments than this are only counted: a long list is one
// mistake repeated, and the first few show it.
constexpr std::size_t kIgnoredShown = 5;

// One reason a line was left out, with the RunCounts member that counts it.
struct LeftOutReason {
  // A pointer to member, so one table can be applied to whichever RunCounts is at hand, as
  // counts.*count.
  std::uint64_t RunCounts::*count;
  std::string_view text;
};

constexpr std::array<LeftOutReason, 8> kReasons = {{
    {&RunCounts::notCombinedLayout, "not in the layout"},
    {&RunCounts::unreadableTime, "timestamp cannot be read"},
    {&RunCounts::noAddress, "no client address"},
    {&RunCounts::noByteCount, "no readable byte count (such as \"-\")"},
    {&RunCounts::beforeStart, "logged before the start"},
    {&RunCounts::afterEnd, "logged at or after the end"},
    {&RunCounts::excludedAddress, "excluded address"},
    {&RunCounts::crawler, "crawler"},
}};

// Zero takes the plural, as in "0 lines".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// "window: from START[ until END] UTC", after the label's words when given.
std::string windowLine(std::string_view label, Instant start, const std::optional<Instant>& end,
                       std::string_view after = "") {
  std::string line =
      std::string(kPrefix) + std::string(label) + "window: from " + formatInstant(start);
  if (end) line += " until " + formatInstant(*end);
  return line + " UTC" + std::string(after);
}

// When the first and the last counted request were logged, if any was.
void addCountedSpan(std::vector<std::string>& lines, std::string_view label,
                    const std::optional<Instant>& first, const std::optional<Instant>& last) {
  if (!first || !last) return;
  lines.push_back(std::string(kPrefix) + std::string(label) + "counted requests logged from " +
                  formatInstant(*first) + " to " + formatInstant(*last) + " UTC");
}

// How to look at a log's first line: a compressed one through its
// decompressor, as `head` would print its binary.
std::string firstLineCommand(const std::string& file) {
  struct Decompressor {
    std::string_view suffix;
    std::string_view command;
  };
  constexpr std::array<Decompressor, 4> kDecompressors = {
      {{".gz", "zcat"}, {".zst", "zstdcat"}, {".xz", "xzcat"}, {".bz2", "bzcat"}}};
  for (const Decompressor& decompressor : kDecompressors) {
    if (file.ends_with(decompressor.suffix)) {
      return std::string(decompressor.command) + " " + file + " | head -1";
    }
  }
  return "head -1 " + file;
}

// The lines that did not match are told by the layout's name.
std::string reasonText(const LeftOutReason& reason, const RunSummary& summary) {
  if (reason.count != &RunCounts::notCombinedLayout) return std::string(reason.text);
  if (summary.layoutName.empty()) return "not in the layout of --log-format";
  return "not in the " + summary.layoutName + " layout";
}

std::string ignoredLine(const IgnoredArgument& argument) {
  std::string line = std::string(kPrefix) + "ignored " + quoteForMessage(argument.text);
  if (argument.why == IgnoredArgument::Why::unknownOption) return line + ": no such option";
  if (argument.why == IgnoredArgument::Why::noEquals) {
    return line + ": its value follows '=', as in " + argument.text + "=VALUE";
  }
  if (argument.why == IgnoredArgument::Why::withoutProxies) {
    return line + ": it applies only with " + std::string(kRealIpFromOption);
  }
  const std::size_t equals = argument.text.find('=');
  return line + ": only the first " + argument.text.substr(0, equals + 1) + " counts";
}

// The UTC date of seconds since 1970, up to the year 9999.
std::string builtOn(std::uint64_t seconds) {
  constexpr std::uint64_t kYear9999End = 253402300799;
  const Instant instant{static_cast<std::int64_t>(std::min(seconds, kYear9999End)), 0};
  return formatInstant(instant).substr(0, 10);
}

// Which MaxMind DB file the countries came from: its type, the day it was
// built and what it says it is.
std::string maxMindLine(const MaxMindOrigin& origin) {
  std::string line = std::string(kPrefix) + "database: MaxMind DB " +
                     quoteForMessage(origin.databaseType) + ", built " + builtOn(origin.buildEpoch);
  if (!origin.description.empty()) line += ": " + quoteForMessage(origin.description);
  return line;
}

// Why a run that read lines counted none, from the reason that left out the
// most of them, and what to try.
std::string nothingCountedLine(const RunSummary& summary) {
  const RunCounts& counts = summary.counts;
  const LeftOutReason& most = *std::ranges::max_element(
      kReasons, {}, [&counts](const LeftOutReason& reason) { return counts.*reason.count; });
  const std::string file = summary.logFiles.empty() ? "FILE" : summary.logFiles.front();
  std::string line = std::string(kPrefix) + "no line was counted: ";
  if (most.count == &RunCounts::beforeStart) {
    return line + "the logs are older than the start; pass an earlier --date-from= " +
           "(without it, only the last 24 hours count)";
  }
  if (most.count == &RunCounts::afterEnd) {
    return line + "the logs are newer than the end; pass a later --date-to=";
  }
  if (most.count == &RunCounts::excludedAddress) {
    return line + "most lines came from the addresses --exclude-address= leaves out";
  }
  if (most.count == &RunCounts::crawler) {
    return line + "most lines came from crawlers, which --exclude-crawlers leaves out";
  }
  if (most.count == &RunCounts::notCombinedLayout || most.count == &RunCounts::unreadableTime) {
    if (summary.layoutHint) return line + *summary.layoutHint;
    if (summary.layoutName != "combined") {
      return line + "the logs have another layout, most likely; compare `" +
             firstLineCommand(file) + "` with the --log-format given";
    }
    return line + "the logs have another layout, most likely; compare `" + firstLineCommand(file) +
           "` with ADDRESS - USER [10/Oct/2026:13:55:36 +0200] \"REQUEST\" STATUS BYTES " +
           "\"REFERER\" \"USER-AGENT\"";
  }
  return line + "most lines have " + std::string(most.text) + "; look at `" +
         firstLineCommand(file) + "`";
}

bool nothingCounted(const RunCounts& counts) { return counts.linesRead > 0 && counts.counted == 0; }

// What the logs read and counted, why lines were left out, and the window.
void addLogLines(std::vector<std::string>& lines, const RunSummary& summary) {
  const RunCounts& counts = summary.counts;
  lines.push_back(std::string(kPrefix) + "read " + counted(counts.linesRead, "line", "lines") +
                  " from " + counted(summary.logFiles.size(), "file", "files") + "; counted " +
                  std::to_string(counts.counted));
  for (const LeftOutReason& reason : kReasons) {
    if (const std::uint64_t count = counts.*reason.count; count > 0) {
      lines.push_back(std::string(kPrefix) + "left out " + counted(count, "line", "lines") + ": " +
                      reasonText(reason, summary));
    }
  }
  if (summary.maxMindDatabase) lines.push_back(maxMindLine(*summary.maxMindDatabase));
  // A tally is added whole, whatever the window.
  lines.push_back(windowLine("", summary.window.start, summary.window.end,
                             summary.tallies ? ", for the logs; tallies are added whole" : ""));
  addCountedSpan(lines, "", counts.firstCounted, counts.lastCounted);
}

// What the runs behind the added tallies read and counted, from their
// headers.
void addTallyLines(std::vector<std::string>& lines, const RunSummary& summary) {
  const TallyRun& run = *summary.tallies;
  lines.push_back(
      std::string(kPrefix) + "added " + counted(summary.talliesAdded, "tally", "tallies") + " of " +
      counted(run.linesRead, "line", "lines") + " read; counted " + std::to_string(run.counted));
  if (summary.tallyRequestsLeftOut > 0) {
    lines.push_back(std::string(kPrefix) + "left out " +
                    counted(summary.tallyRequestsLeftOut, "request", "requests") +
                    " of the tallies: excluded address");
  }
  lines.push_back(windowLine("tallies' ", run.start, run.end));
  addCountedSpan(lines, "tallies' ", run.firstCounted, run.lastCounted);
}

}  // namespace

std::vector<std::string> summaryLines(const RunSummary& summary) {
  std::vector<std::string> lines;
  if (!summary.logFiles.empty() || !summary.tallies) {
    addLogLines(lines, summary);
  } else if (summary.maxMindDatabase) {
    lines.push_back(maxMindLine(*summary.maxMindDatabase));
  }
  if (summary.tallies) addTallyLines(lines, summary);
  const std::size_t shown = std::min(summary.ignored.size(), kIgnoredShown);
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(ignoredLine(summary.ignored[i]));
  if (summary.ignored.size() > shown) {
    lines.push_back(std::string(kPrefix) + "ignored " +
                    counted(summary.ignored.size() - shown, "more argument", "more arguments"));
  }
  if (nothingCounted(summary.counts)) lines.push_back(nothingCountedLine(summary));
  return lines;
}

std::vector<std::string> warningLines(const RunSummary& summary) {
  std::vector<std::string> lines;
  if (!summary.ignored.empty()) {
    std::string line = ignoredLine(summary.ignored.front());
    if (const std::size_t more = summary.ignored.size() - 1; more > 0) {
      line += " (and " + counted(more, "more argument", "more arguments") + ")";
    }
    lines.push_back(std::move(line));
  }
  if (nothingCounted(summary.counts)) lines.push_back(nothingCountedLine(summary));
  return lines;
}

}  // namespace geotally
