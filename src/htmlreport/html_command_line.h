#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace geotally::html {

inline constexpr std::string_view kUsage = "Usage: geotally-html [--title TEXT] [REPORT.json]";

struct HtmlOptions {
  std::optional<std::string> title;
  std::string reportPath;  // empty: standard input
};

// The arguments asked for the usage text.
struct HelpWanted {};

// Arguments that make no sense, with what is wrong.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<HtmlOptions, HelpWanted, UsageError>;

// Reads the arguments after the program name: "--title TEXT" or
// "--title=TEXT" (the last one counts), "--help", "--" before a path that
// starts with "-", and at most one report path ("-" is standard input).
CommandLine readCommandLine(const std::vector<std::string>& arguments);

}  // namespace geotally::html
