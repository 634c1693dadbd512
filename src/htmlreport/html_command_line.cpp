#include "htmlreport/html_command_line.h"

#include <array>

#include "htmlreport/month_days.h"

namespace geotally::html {

namespace {

// An option that takes a value, as "--name VALUE" or "--name=VALUE" (and
// "-x VALUE" where it has a short name).
struct ValueOption {
  std::string_view name;
  std::string_view shortName;
  std::optional<std::string> HtmlOptions::*field;
  std::string_view what;  // for "--name needs ..."
};

constexpr std::array<ValueOption, 4> kValueOptions = {{
    {"--title", "", &HtmlOptions::title, "a text"},
    {"--output", "-o", &HtmlOptions::outputPath, "a file name"},
    {"--month", "", &HtmlOptions::monthText, "a month, YYYY-MM"},
    {"--days", "", &HtmlOptions::daysDirectory, "a directory"},
}};

// What is wrong with the options taken together, if anything; reads the
// month.
std::optional<UsageError> checkOptions(HtmlOptions& options) {
  if (options.outputPath && options.outputPath->empty())
    return UsageError{"--output needs a file name"};
  if (options.monthText.has_value() != options.daysDirectory.has_value()) {
    return UsageError{
        "--month and --days go together: the month's report, and where its days' are"};
  }
  if (options.daysDirectory && options.daysDirectory->empty())
    return UsageError{"--days needs a directory"};
  if (options.monthText) {
    options.month = parseMonth(*options.monthText);
    if (!options.month)
      return UsageError{"--month: \"" + *options.monthText + "\" is not a month, YYYY-MM"};
  }
  return std::nullopt;
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  HtmlOptions options;
  std::optional<std::string> path;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (path)
        return UsageError{"more than one report named: \"" + *path + "\" and \"" + argument + "\""};
      path = argument == "-" ? "" : argument;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") return HelpWanted{};
    if (argument == "--version") return VersionWanted{};
    bool known = false;
    for (const ValueOption& option : kValueOptions) {
      const std::string withEquals = std::string(option.name) + "=";
      if (argument == option.name || (!option.shortName.empty() && argument == option.shortName)) {
        if (i + 1 == arguments.size()) {
          return UsageError{argument + " needs " + std::string(option.what)};
        }
        options.*option.field = arguments[++i];
        known = true;
      } else if (argument.starts_with(withEquals)) {
        options.*option.field = argument.substr(withEquals.size());
        known = true;
      }
    }
    if (!known) return UsageError{"unknown option \"" + argument + "\""};
  }
  if (std::optional<UsageError> wrong = checkOptions(options)) return *wrong;
  options.reportPath = path.value_or("");
  return options;
}

}  // namespace geotally::html
