#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/report.h"
#include "support/error.h"

namespace geotally {

inline constexpr std::string_view kUsageLine =
    "Usage: geotally <ip2locationdb> --log-file=<logfile> [--log-file=<logfile>...] "
    "[--date-from=2006-01-02T15:04:05] [--nice=<value>]";

// The option arguments are the argument vector from entry 2 on: entry 0 is
// the program and entry 1 the database path, which is never an option even
// when it starts with "--".
using OptionArguments = std::span<const std::string>;

// The options' names, the one spelling that reading them, checking them
// and telling the ignored ones all use. Those that take a value end in the
// '=' before it.
inline constexpr std::string_view kLogFileOption = "--log-file=";
inline constexpr std::string_view kAddTallyOption = "--add-tally=";
inline constexpr std::string_view kSaveTallyOption = "--save-tally=";
inline constexpr std::string_view kDateFromOption = "--date-from=";
inline constexpr std::string_view kDateToOption = "--date-to=";
inline constexpr std::string_view kNiceOption = "--nice=";
inline constexpr std::string_view kFormatOption = "--format=";
inline constexpr std::string_view kLogFormatOption = "--log-format=";
inline constexpr std::string_view kRealIpFromOption = "--real-ip-from=";
inline constexpr std::string_view kRealIpHeaderOption = "--real-ip-header=";
inline constexpr std::string_view kExcludeAddressOption = "--exclude-address=";
inline constexpr std::string_view kReturningFromOption = "--returning-from=";
inline constexpr std::string_view kIpv6PrefixOption = "--ipv6-prefix=";
inline constexpr std::string_view kExcludeCrawlersOption = "--exclude-crawlers";
inline constexpr std::string_view kSummaryOption = "--summary";

// The text after `prefix` in the first argument that starts with it. Only
// the first one counts; later ones are never looked at.
std::optional<std::string_view> firstOptionValue(OptionArguments options, std::string_view prefix);

// The requested nice value, 0 to 19 (larger requests are capped), or nothing
// when "--nice=" is absent or its value is malformed, out of the 64-bit range
// or negative.
std::optional<int> getNiceOption(OptionArguments options);

// Every non-empty value of the options that start with prefix, in
// command-line order, repeats kept.
std::vector<std::string> allOptionValues(OptionArguments options, std::string_view prefix);

// Every non-empty "--log-file=" value, in command-line order, repeats kept.
std::vector<std::string> getLogFiles(OptionArguments options);

// The format the first "--format=" names, json without one; an error
// naming the value and the formats when it names none.
Result<ReportFormat> getFormatOption(OptionArguments options);

// The networks the first "--ipv6-prefix=" asks IPv6 clients to be counted
// by, 1 to 128; none without one; an error naming the value when it is no
// such length.
Result<std::optional<unsigned>> getIpv6PrefixOption(OptionArguments options);

// Whether the exact argument "--summary" is among the options.
bool hasSummaryOption(OptionArguments options);
// Whether the exact argument "--exclude-crawlers" is among the options.
bool hasExcludeCrawlersOption(OptionArguments options);

// An option argument that changes nothing, and why: it starts with no
// option's prefix, it is an option's name without the '=' its value needs
// (the value then standing apart, as "--log-file access.log"), it repeats
// an option of which only the first counts, or it is a --real-ip-header=
// in a run that trusts no proxy (no --real-ip-from=), whose field is then
// never read.
struct IgnoredArgument {
  enum class Why { unknownOption, noEquals, repeated, withoutProxies };

  std::string text;
  Why why;

  friend bool operator==(const IgnoredArgument&, const IgnoredArgument&) = default;
};

// The ignored arguments, in command-line order.
std::vector<IgnoredArgument> getIgnoredArguments(OptionArguments options);

}  // namespace geotally
