/*
 * Walks the arguments once from left to right, so the first mistake or help request decides the
 * result and what follows goes unread.
 */
#include "htmlreport/html_command_line.h"

namespace geotally::html {

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  HtmlOptions options;
  std::optional<std::string> path;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument are too short to be options and count as the report path.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      // `path` is optional so that a "" stored for standard input still counts as a report already
      // named.
      if (path) return UsageError{"more than one report named: \"" + *path + "\" and \"" + argument + "\""};
      path = argument == "-" ? "" : argument;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      return HelpWanted{};
    } else if (argument == "--title") {
      if (i + 1 == arguments.size()) return UsageError{"--title needs a text"};
      // Takes the next argument whatever it looks like: "--title --help" sets the title to
      // "--help".
      options.title = arguments[++i];
    } else if (argument.starts_with("--title=")) {
      options.title = argument.substr(8);
    } else {
      return UsageError{"unknown option \"" + argument + "\""};
    }
  }
  options.reportPath = path.value_or("");
  return options;
}

}  // namespace geotally::html
