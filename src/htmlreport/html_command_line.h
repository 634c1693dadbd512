#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace geotally::html {

inline constexpr std::string_view kUsage =
    "Usage: geotally-html [--title TEXT] [--output FILE] [--month YYYY-MM --days DIR] "
    "[REPORT.json]";

struct HtmlOptions {
  std::optional<std::string> title;
  std::string reportPath;                 // empty: standard input
  std::optional<std::string> outputPath;  // none: standard output
  // A month's page: REPORT.json is the month's report, and the daily
  // reports of the month are in the directory.
  std::optional<std::string> monthText;
  std::optional<std::string> daysDirectory;
  std::optional<std::chrono::year_month> month;  // monthText, read
};

// The arguments asked for the usage text.
struct HelpWanted {};

// The arguments asked for the version.
struct VersionWanted {};

// Arguments that make no sense, with what is wrong.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<HtmlOptions, HelpWanted, VersionWanted, UsageError>;

// Reads the arguments after the program name: "--title TEXT" or
// "--title=TEXT", "--output FILE", "--output=FILE" or "-o FILE", "--month
// YYYY-MM" and "--days DIR" (each also with "=", the last of each counts;
// the last two only together), "--help", "--version", "--" before a path
// that starts with "-", and at most one report path ("-" is standard
// input).
CommandLine readCommandLine(const std::vector<std::string>& arguments);

}  // namespace geotally::html
