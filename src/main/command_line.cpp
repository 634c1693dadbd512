#include "main/command_line.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace geotally {

std::optional<std::string_view> firstOptionValue(OptionArguments options,
                                                 std::string_view prefix) {
  for (const std::string& argument : options) {
    if (argument.starts_with(prefix)) return std::string_view(argument).substr(prefix.size());
  }
  return std::nullopt;
}

namespace {

// An optional single sign, then one or more ASCII digits and nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars copes with any number of leading zeros and reports overflow.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t maximum = std::numeric_limits<std::int64_t>::max();
  if (magnitude > maximum + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<int> getNiceOption(OptionArguments options) {
  constexpr int highestNice = 19;
  const std::optional<std::string_view> text = firstOptionValue(options, "--nice=");
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> value = parseDecimal(*text);
  if (!value || *value < 0) return std::nullopt;
  return *value > highestNice ? highestNice : static_cast<int>(*value);
}

std::vector<std::string> allOptionValues(OptionArguments options, std::string_view prefix) {
  std::vector<std::string> values;
  for (const std::string& argument : options) {
    if (argument.size() > prefix.size() && argument.starts_with(prefix)) {
      values.push_back(argument.substr(prefix.size()));
    }
  }
  return values;
}

std::vector<std::string> getLogFiles(OptionArguments options) {
  return allOptionValues(options, "--log-file=");
}

}  // namespace geotally
