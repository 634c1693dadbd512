#include "main/command_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "support/decimal.h"
#include "support/quoted_text.h"

namespace geotally {

std::optional<std::string_view> firstOptionValue(OptionArguments options, std::string_view prefix) {
  for (const std::string& argument : options) {
    if (argument.starts_with(prefix)) return std::string_view(argument).substr(prefix.size());
  }
  return std::nullopt;
}

namespace {

// An optional single sign, then one or more ASCII digits (any number of
// leading zeros among them) and nothing else, within the signed 64-bit
// range.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  const std::optional<std::uint64_t> magnitude = readDecimal(text);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t maximum = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (*magnitude > maximum + (negative ? 1 : 0)) return std::nullopt;
  // Negated while still unsigned, where wrapping is defined: 2^63 gives 2^63 again, which converts
  // to the lowest signed value. Negating after the cast would overflow there.
  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace

std::optional<int> getNiceOption(OptionArguments options) {
  constexpr int highestNice = 19;
  const std::optional<std::string_view> text = firstOptionValue(options, kNiceOption);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> value = parseDecimal(*text);
  if (!value || *value < 0) return std::nullopt;
  return *value > highestNice ? highestNice : static_cast<int>(*value);
}

std::vector<std::string> allOptionValues(OptionArguments options, std::string_view prefix) {
  std::vector<std::string> values;
  for (const std::string& argument : options) {
    // The strict size test drops an argument that is the prefix alone, so "--log-file=" adds no
    // empty path.
    if (argument.size() > prefix.size() && argument.starts_with(prefix)) {
      values.push_back(argument.substr(prefix.size()));
    }
  }
  return values;
}

std::vector<std::string> getLogFiles(OptionArguments options) {
  return allOptionValues(options, kLogFileOption);
}

Result<ReportFormat> getFormatOption(OptionArguments options) {
  const std::optional<std::string_view> name = firstOptionValue(options, kFormatOption);
  if (!name) return ReportFormat::json;
  if (const std::optional<ReportFormat> format = reportFormatNamed(*name)) return *format;
  return std::unexpected(
      Error(quoteForMessage(*name) + " is not a report format (json, csv or prometheus)"));
}

Result<std::optional<unsigned>> getIpv6PrefixOption(OptionArguments options) {
  const std::optional<std::string_view> text = firstOptionValue(options, kIpv6PrefixOption);
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> length = readDecimal(*text);
  if (!length || *length < 1 || *length > 128) {
    return std::unexpected(Error(quoteForMessage(*text) + " is not a prefix length from 1 to 128"));
  }
  return std::optional(static_cast<unsigned>(*length));
}

namespace {

// Options whose every use counts.
constexpr std::array<std::string_view, 5> kRepeatablePrefixes = {
    kLogFileOption, kAddTallyOption, kRealIpFromOption, kExcludeAddressOption,
    kReturningFromOption};
// Options read with firstOptionValue: a later use changes nothing.
constexpr std::array<std::string_view, 8> kFirstCountsPrefixes = {
    kDateFromOption,  kDateToOption,       kNiceOption,   kSaveTallyOption,
    kLogFormatOption, kRealIpHeaderOption, kFormatOption, kIpv6PrefixOption};

std::optional<std::string_view> firstCountsPrefix(std::string_view argument) {
  for (std::string_view prefix : kFirstCountsPrefixes) {
    if (argument.starts_with(prefix)) return prefix;
  }
  return std::nullopt;
}

bool isKnownOption(std::string_view argument) {
  return argument == kSummaryOption || argument == kExcludeCrawlersOption ||
         std::ranges::any_of(kRepeatablePrefixes, [argument](std::string_view prefix) {
           return argument.starts_with(prefix);
         });
}

// Whether argument is the name of an option that takes a value, without the
// '=' before it.
bool isNameWithoutEquals(std::string_view argument) {
  const auto named = [argument](std::string_view prefix) {
    return argument.size() + 1 == prefix.size() && prefix.starts_with(argument);
  };
  return std::ranges::any_of(kRepeatablePrefixes, named) ||
         std::ranges::any_of(kFirstCountsPrefixes, named);
}

}  // namespace

bool hasSummaryOption(OptionArguments options) {
  return std::ranges::find(options, kSummaryOption) != options.end();
}

bool hasExcludeCrawlersOption(OptionArguments options) {
  return std::ranges::find(options, kExcludeCrawlersOption) != options.end();
}

std::vector<IgnoredArgument> getIgnoredArguments(OptionArguments options) {
  const bool trustsProxies = !allOptionValues(options, kRealIpFromOption).empty();
  std::vector<IgnoredArgument> ignored;
  std::vector<std::string_view> seen;  // the first-counts prefixes met so far
  for (const std::string& argument : options) {
    if (const std::optional<std::string_view> prefix = firstCountsPrefix(argument)) {
      if (std::ranges::find(seen, *prefix) != seen.end()) {
        ignored.push_back({argument, IgnoredArgument::Why::repeated});
      } else {
        seen.push_back(*prefix);
        if (*prefix == kRealIpHeaderOption && !trustsProxies) {
          ignored.push_back({argument, IgnoredArgument::Why::withoutProxies});
        }
      }
    } else if (isNameWithoutEquals(argument)) {
      ignored.push_back({argument, IgnoredArgument::Why::noEquals});
    } else if (!isKnownOption(argument)) {
      ignored.push_back({argument, IgnoredArgument::Why::unknownOption});
    }
  }
  return ignored;
}

}  // namespace geotally
