#include "htmlreport/run.h"

#include "htmlreport/exit_status.h"
#include "htmlreport/geotally_message.h"
#include "htmlreport/html_command_line.h"
#include "htmlreport/page_file.h"
#include "htmlreport/page_writer.h"
#include "htmlreport/report_reader.h"
#include "support/whole_file.h"

namespace geotally::html {

namespace {

constexpr std::string_view kVersionLine = "geotally-html " GEOTALLY_VERSION;

int fail(LineOutput& errors, const std::string& message) {
  (void)errors.writeLine("geotally-html: " + message);
  return kExitFailure;
}

}  // namespace

int runGeotallyHtml(const std::vector<std::string>& arguments, LineOutput& out,
                    LineOutput& errors) {
  const CommandLine commandLine =
      readCommandLine(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (std::holds_alternative<HelpWanted>(commandLine)) {
    return out.writeLine(kUsage) ? kExitSuccess : kExitFailure;
  }
  if (std::holds_alternative<VersionWanted>(commandLine)) {
    return out.writeLine(kVersionLine) ? kExitSuccess : kExitFailure;
  }
  if (const auto* wrong = std::get_if<UsageError>(&commandLine)) {
    (void)errors.writeLine("geotally-html: " + wrong->message);
    (void)errors.writeLine(kUsage);
    return kExitUsage;
  }
  const HtmlOptions& options = std::get<HtmlOptions>(commandLine);

  const Result<std::string> text =
      options.reportPath.empty() ? readStandardInput() : readWholeFile(options.reportPath);
  if (!text) return fail(errors, text.error().message());
  const Result<ReportData> report = readReport(*text);
  if (!report) {
    const std::string source(options.reportPath.empty() ? kStandardInput : options.reportPath);
    if (const std::optional<std::string_view> message = geotallyMessageIn(*text)) {
      return fail(errors, source + " holds a message, not a report: " + std::string(*message));
    }
    return fail(errors, source + ": " + report.error().message());
  }
  const std::string page = renderPage(*report, options.title);
  // Only a page made whole replaces the old one: a failed run upstream has
  // already ended this one above, with the old page left as it was.
  if (options.outputPath) {
    const Status written = replacePageFile(*options.outputPath, page);
    if (!written) return fail(errors, wrapError(written.error(), "write " + *options.outputPath).message());
    return kExitSuccess;
  }
  const Status written = out.writeText(page);
  if (!written) return fail(errors, wrapError(written.error(), "write standard output").message());
  return kExitSuccess;
}

}  // namespace geotally::html
