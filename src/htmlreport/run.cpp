#include "htmlreport/run.h"

#include <unistd.h>

#include <iostream>

#include "htmlreport/geotally_message.h"
#include "htmlreport/html_command_line.h"
#include "htmlreport/page_writer.h"
#include "htmlreport/report_reader.h"
#include "htmlreport/whole_file.h"

namespace geotally::html {

namespace {

int fail(const std::string& message) {
  std::cerr << "geotally-html: " << message << '\n' << std::flush;
  return kExitFailure;
}

}  // namespace

int runGeotallyHtml(const std::vector<std::string>& arguments) {
  const CommandLine commandLine = readCommandLine(arguments);
  if (std::holds_alternative<HelpWanted>(commandLine)) {
    std::string usage(kUsage);
    usage += '\n';
    return writeAll(STDOUT_FILENO, kStandardOutput, usage) ? kExitSuccess : kExitFailure;
  }
  if (const auto* wrong = std::get_if<UsageError>(&commandLine)) {
    std::cerr << "geotally-html: " << wrong->message << '\n' << kUsage << '\n' << std::flush;
    return kExitUsage;
  }
  const HtmlOptions& options = std::get<HtmlOptions>(commandLine);

  const Result<std::string> text = readWholeFile(options.reportPath);
  if (!text) return fail(text.error().message());
  const Result<ReportData> report = ReadReport(*text);
  if (!report) {
    const std::string source(options.reportPath.empty() ? kStandardInput : options.reportPath);
    if (const std::optional<std::string_view> message = geotallyMessageIn(*text)) {
      return fail(source + " holds a message, not a report: " + std::string(*message));
    }
    return fail(source + ": " + report.error().message());
  }
  const Status written = writeAll(STDOUT_FILENO, kStandardOutput, RenderPage(*report, options.title));
  if (!written) return fail(written.error().message());
  return kExitSuccess;
}

}  // namespace geotally::html
