#include "htmlreport/html_command_line.h"

#include <array>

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

constexpr std::array<ValueOption, 2> kValueOptions = {{
    {"--title", "", &HtmlOptions::title, "a text"},
    {"--output", "-o", &HtmlOptions::outputPath, "a file name"},
}};

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  HtmlOptions options;
  std::optional<std::string> path;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (path) return UsageError{"more than one report named: \"" + *path + "\" and \"" + argument + "\""};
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
  if (options.outputPath && options.outputPath->empty()) return UsageError{"--output needs a file name"};
  options.reportPath = path.value_or("");
  return options;
}

}  // namespace geotally::html
