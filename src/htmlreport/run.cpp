#include "htmlreport/run.h"

#include "htmlreport/exit_status.h"
#include "htmlreport/html_command_line.h"
#include "htmlreport/month_days.h"
#include "htmlreport/page_writer.h"
#include "htmlreport/report_reader.h"
#include "support/replace_file.h"
#include "support/whole_file.h"

namespace geotally::html {

namespace {

constexpr std::string_view kVersionLine = "geotally-html " GEOTALLY_VERSION;

// A failure to write the message is ignored, because the returned status already tells that the
// run failed.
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
  const std::string source(options.reportPath.empty() ? kStandardInput : options.reportPath);
  const Result<ReportData> report = reportFromText(*text, source);
  if (!report) return fail(errors, report.error().message());
  std::optional<MonthDays> days;
  if (options.month) {
    Result<MonthDays> read = readMonthDays(*options.month, *options.daysDirectory);
    if (!read) return fail(errors, read.error().message());
    days = std::move(*read);
  }
  const std::string page = renderPage(*report, options.title, days ? &*days : nullptr);
  // Only a page made whole replaces the old one: a failed run upstream has
  // already ended this one above, with the old page left as it was.
  if (options.outputPath) {
    const Status written = replaceFile(*options.outputPath, page);
    if (!written) {
      return fail(errors, wrapError(written.error(), "write " + *options.outputPath).message());
    }
    return kExitSuccess;
  }
  const Status written = out.writeText(page);
  if (!written) return fail(errors, wrapError(written.error(), "write standard output").message());
  return kExitSuccess;
}

}  // namespace geotally::html
