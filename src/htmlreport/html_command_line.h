#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace geotally::html {

inline constexpr std::string_view kUsage =
    "Usage: geotally-html [--title TEXT] [--output FILE] [REPORT.json]";

struct HtmlOptions {
  std::optional<std::string> title;
  std::string reportPath;                 // empty: standard input
  std::optional<std::string> outputPath;  // none: standard output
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
// "--title=TEXT", "--output FILE", "--output=FILE" or "-o FILE" (the last
// of each counts), "--help", "--version", "--" before a path that starts
// with "-", and at most one report path ("-" is standard input).
CommandLine readCommandLine(const std::vector<std::string>& arguments);

}  // namespace geotally::html
