#include "main/layout_hint.h"

#include <vector>

#include "logformat/json_lines.h"
#include "logformat/log_layout.h"
#include "logformat/log_timestamp.h"
#include "multireader/multireader.h"

namespace geotally {
namespace {

// Lines of a file's start that a hint looks at, and the bytes read for them.
constexpr std::size_t kSampleLines = 20;
constexpr std::size_t kSampleBytes = 64 * 1024;

bool fits(const LogLayout& layout, std::string_view line, LogRecord& record) {
  std::vector<char> room;
  const bool matched = layout.lineFormat() != nullptr
                           ? layout.lineFormat()->Match(line, record)
                           : JsonLineScanner::matchLine(*layout.jsonLayout(), line, room, record);
  if (!matched) return false;
  const Result<std::string_view> time = record.GetField(layout.roles().time);
  return time && parseTimestamp(layout.roles().timeForm, *time).has_value();
}

}  // namespace

std::optional<std::string> layoutHintFor(std::span<const std::string_view> lines,
                                         std::string_view current) {
  LogRecord record;
  for (std::string_view name : namedLayouts()) {
    if (name == current) continue;
    const Result<LogLayout> layout = NewLogLayout(name);
    if (!layout) continue;
    std::size_t fitting = 0;
    for (std::string_view line : lines) fitting += fits(*layout, line, record) ? 1 : 0;
    if (fitting * 2 > lines.size()) {
      return "the lines look like " + std::string(name) + ": try --log-format=" + std::string(name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> layoutHint(const std::string& path, std::string_view current) {
  Result<std::unique_ptr<CombinedLogReader>> reader = NewCombinedLogReader({path});
  if (!reader) return std::nullopt;
  std::string text(kSampleBytes, '\0');
  std::size_t size = 0;
  bool whole = false;  // the file ends within the sample
  while (size < text.size()) {
    const ReadResult read = (*reader)->Read(std::span(text.data() + size, text.size() - size));
    size += read.count;
    whole = read.status == ReadStatus::end;
    if (read.status != ReadStatus::ok) break;
  }
  (void)(*reader)->Close();
  text.resize(size);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (lines.size() < kSampleLines) {
    const std::size_t newline = rest.find('\n');
    // A piece after the last line end read is left out, unless the file
    // ends there: it may be cut.
    if (newline == std::string_view::npos) {
      if (whole && !rest.empty()) lines.push_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest.remove_prefix(newline + 1);
  }
  if (lines.empty()) return std::nullopt;
  return layoutHintFor(lines, current);
}

}  // namespace geotally
