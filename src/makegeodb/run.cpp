/*
 * Carries out one command line and turns its result into an exit status. A lone --help or
 * --version is answered first; otherwise the words are parsed, the database is made, and the
 * messages follow. Results of writing to `errors` are dropped, so the status there depends on the
 * work alone.
 */
#include "makegeodb/run.h"

#include <string_view>

#include "makegeodb/command_line.h"
#include "makegeodb/exit_status.h"
#include "makegeodb/iso_country_names.h"
#include "makegeodb/make_country_database.h"

namespace geotally::makegeodb {

namespace {

// Takes the singular for exactly 1: "1 country", but "0 countries" and "2 countries".
std::string counted(std::size_t count, std::string_view one, std::string_view more) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : more);
}

std::string summaryLine(const std::string& output, const DatabaseSummary& summary) {
  return "make-geodb: wrote " + output + ": " +
         counted(summary.ipv4Ranges, "IPv4 range", "IPv4 ranges") + ", " +
         counted(summary.ipv6Ranges, "IPv6 range", "IPv6 ranges") + ", " +
         counted(summary.countries, "country", "countries") + ", " +
         counted(summary.bytes, "byte", "bytes");
}

}  // namespace

int runMakeGeodb(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors) {
  // Entry 0 must exist, as stepping past the start of an empty vector is undefined.
  const std::vector<std::string> words(arguments.begin() + 1, arguments.end());
  // Next to other words, --help is left to readArguments.
  if (words.size() == 1 && words[0] == "--help") {
    const std::string help = std::string(kUsage) + "\n\n" + std::string(kHelp);
    // Here the text is the whole result, so failing to write it fails the run.
    return out.writeLine(help) ? kExitSuccess : kExitFailure;
  }
  if (words.size() == 1 && words[0] == "--version") {
    return out.writeLine("make-geodb " GEOTALLY_VERSION) ? kExitSuccess : kExitFailure;
  }
  const std::optional<Arguments> read = readArguments(words, errors);
  if (!read) {
    (void)errors.writeLine(kUsage);
    return kExitFailure;
  }
  const Result<DatabaseSummary> made =
      makeCountryDatabase(read->inputs, read->output, kIsoCountryNamesPath, read->overlaps);
  if (!made) {
    (void)errors.writeLine("make-geodb: " + made.error().message());
    return kExitFailure;
  }
  // Printed whenever this rule was chosen, even without the verbose option and even for "0
  // overlaps", so the user learns whether the rule changed anything.
  if (read->overlaps == OverlapRule::narrower) {
    const std::size_t resolved = made->overlapsResolved;
    (void)errors.writeLine("make-geodb: " + std::to_string(resolved) + " overlap" +
                           (resolved == 1 ? "" : "s") +
                           " between ranges of different countries resolved: the shared "
                           "addresses went to the narrower range");
  }
  if (read->verbose) (void)errors.writeLine(summaryLine(read->output, *made));
  return kExitSuccess;
}

}  // namespace geotally::makegeodb
