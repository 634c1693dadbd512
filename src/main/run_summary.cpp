#include "main/run_summary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "main/quoted_text.h"

namespace geotally {
namespace {

constexpr std::string_view kPrefix = "geotally: ";
// More ignored arguments than this are only counted: a long list is one
// mistake repeated, and the first few show it.
constexpr std::size_t kIgnoredShown = 5;

// One reason a line was left out, with the RunCounts member that counts it.
struct LeftOutReason {
  std::uint64_t RunCounts::*count;
  std::string_view text;
};

constexpr std::array<LeftOutReason, 6> kReasons = {{
    {&RunCounts::notCombinedLayout, "not in the layout"},
    {&RunCounts::unreadableTime, "timestamp cannot be read"},
    {&RunCounts::noAddress, "no client address"},
    {&RunCounts::noByteCount, "no readable byte count (such as \"-\")"},
    {&RunCounts::beforeStart, "logged before the start"},
    {&RunCounts::afterEnd, "logged at or after the end"},
}};

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The lines that did not match are told by the layout's name.
std::string reasonText(const LeftOutReason& reason, const RunSummary& summary) {
  if (reason.count != &RunCounts::notCombinedLayout) return std::string(reason.text);
  if (summary.layoutName.empty()) return "not in the layout of --log-format";
  return "not in the " + summary.layoutName + " layout";
}

std::string windowLine(const Window& window) {
  std::string line = std::string(kPrefix) + "window: from " + formatInstant(window.start);
  if (window.end) line += " until " + formatInstant(*window.end);
  return line + " UTC";
}

std::string ignoredLine(const IgnoredArgument& argument) {
  std::string line = std::string(kPrefix) + "ignored " + quoteForMessage(argument.text);
  if (argument.why == IgnoredArgument::Why::unknownOption) return line + ": no such option";
  const std::size_t equals = argument.text.find('=');
  return line + ": only the first " + argument.text.substr(0, equals + 1) + " counts";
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
  if (most.count == &RunCounts::notCombinedLayout || most.count == &RunCounts::unreadableTime) {
    if (summary.layoutHint) return line + *summary.layoutHint;
    if (summary.layoutName != "combined") {
      return line + "the logs have another layout, most likely; compare `head -1 " + file +
             "` with the --log-format given";
    }
    return line + "the logs have another layout, most likely; compare `head -1 " + file +
           "` with ADDRESS - USER [10/Oct/2026:13:55:36 +0200] \"REQUEST\" STATUS BYTES " +
           "\"REFERER\" \"USER-AGENT\"";
  }
  return line + "most lines have " + std::string(most.text) + "; look at `head -1 " + file + "`";
}

}  // namespace

std::vector<std::string> summaryLines(const RunSummary& summary) {
  const RunCounts& counts = summary.counts;
  std::vector<std::string> lines;
  lines.push_back(std::string(kPrefix) + "read " + counted(counts.linesRead, "line", "lines") +
                  " from " + counted(summary.logFiles.size(), "file", "files") + "; counted " +
                  std::to_string(counts.counted));
  for (const LeftOutReason& reason : kReasons) {
    if (const std::uint64_t count = counts.*reason.count; count > 0) {
      lines.push_back(std::string(kPrefix) + "left out " + counted(count, "line", "lines") + ": " +
                      reasonText(reason, summary));
    }
  }
  lines.push_back(windowLine(summary.window));
  if (counts.firstCounted && counts.lastCounted) {
    lines.push_back(std::string(kPrefix) + "counted requests logged from " +
                    formatInstant(*counts.firstCounted) + " to " +
                    formatInstant(*counts.lastCounted) + " UTC");
  }
  const std::size_t shown = std::min(summary.ignored.size(), kIgnoredShown);
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(ignoredLine(summary.ignored[i]));
  if (summary.ignored.size() > shown) {
    lines.push_back(std::string(kPrefix) + "ignored " +
                    counted(summary.ignored.size() - shown, "more argument", "more arguments"));
  }
  if (counts.linesRead > 0 && counts.counted == 0) lines.push_back(nothingCountedLine(summary));
  return lines;
}

}  // namespace geotally
