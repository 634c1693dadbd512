// make-geodb [-v] [--overlaps=narrower] IN... OUT.BIN: turns lists of
// address ranges and countries into a country database (type 1) with both
// indexes.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binwriter/iso_country_names.h"
#include "binwriter/make_country_database.h"

namespace {

using geotally::binwriter::OverlapRule;

// Must stay a view of a whole string literal: main passes data() to fputs, which reads up to the
// terminating null that a string_view does not itself promise.
constexpr std::string_view kUsage = "usage: make-geodb [-v] [--overlaps=narrower] IN... OUT.BIN\n";

constexpr std::string_view kHelp =
    "Makes a country database for geotally from lists of address ranges: CSV\n"
    "(start,end,code[,name] or network/prefix,code[,name]) or registry\n"
    "delegated statistics files, read as one list.\n"
    "\n"
    "Options, before the files (\"--\" ends them):\n"
    "  -v                   print a summary of the database to standard error\n"
    "  --overlaps=narrower  give the addresses that ranges of two countries share\n"
    "                       to the narrower range (to the later line when both\n"
    "                       are as wide) instead of refusing the lists\n"
    "  --overlaps=refuse    refuse such lists, listing the overlaps (the default)\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Exit status: 0 when the database was written, 1 on any error (nothing is\n"
    "written then).\n"
    "\n"
    "The input shapes and all messages: man make-geodb\n";

// The defaults hold for options that are not given. An instance returned by readArguments has at
// least one input.
struct Arguments {
  bool verbose = false;
  OverlapRule overlaps = OverlapRule::refuse;
  std::vector<std::string> inputs;
  std::string output;
};

// Options come before the files; "--" ends them, for a file named "-v".
std::optional<Arguments> readArguments(const std::vector<std::string>& words) {
  Arguments arguments;
  std::size_t next = 0;
  // Stops at the first word that is not an option, leaving next as the index of the first file. A
  // lone "-" counts as a file name, not an option.
  for (; next < words.size() && words[next].starts_with("-") && words[next] != "-"; ++next) {
    const std::string& word = words[next];
    if (word == "--") {
      // Steps past "--" itself, so that it is not taken for an input.
      ++next;
      break;
    }
    if (word == "-v") {
      arguments.verbose = true;
    } else if (word == "--overlaps=narrower") {
      // When --overlaps is given more than once, the last one wins.
      arguments.overlaps = OverlapRule::narrower;
    } else if (word == "--overlaps=refuse") {
      arguments.overlaps = OverlapRule::refuse;
    } else {
      std::fprintf(stderr, "make-geodb: unknown option \"%s\"\n", word.c_str());
      return std::nullopt;
    }
  }
  // At least one input and the output must remain. The subtraction cannot wrap, since next never
  // passes words.size(). For "-v a.csv b.csv out.bin", next is 1 and three words remain: a.csv and
  // b.csv become inputs, out.bin the output.
  if (words.size() - next < 2) return std::nullopt;
  arguments.inputs.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end() - 1);
  arguments.output = words.back();
  return arguments;
}

// Zero takes the plural: 0 gives "0 countries", 1 gives "1 country".
std::string counted(std::size_t count, std::string_view one, std::string_view more) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : more);
}

// Returns the exit status for main. The flush comes before the result is decided because stdout
// may be buffered, so a failure such as a full disk may show up only then.
int printToStandardOutput(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  // Recognized only as the sole word; next to other words, --help reaches readArguments and is
  // refused as an unknown option.
  if (words.size() == 1 && words[0] == "--help") {
    return printToStandardOutput(std::string(kUsage) + "\n" + std::string(kHelp));
  }
  if (words.size() == 1 && words[0] == "--version") {
    // GEOTALLY_VERSION must expand to a string literal, as it is joined to its neighbours at
    // compile time.
    return printToStandardOutput("make-geodb " GEOTALLY_VERSION "\n");
  }
  const std::optional<Arguments> arguments = readArguments(words);
  if (!arguments) {
    // After an unknown option this follows the message readArguments has already printed; with too
    // few files it is the only output.
    std::fputs(kUsage.data(), stderr);
    return 1;
  }
  const geotally::Result<geotally::binwriter::DatabaseSummary> made =
      geotally::binwriter::MakeCountryDatabase(arguments->inputs, arguments->output,
                                               geotally::binwriter::isoCountryNamesPath,
                                               arguments->overlaps);
  if (!made) {
    std::fprintf(stderr, "make-geodb: %s\n", made.error().message().c_str());
    return 1;
  }
  // Reported even without -v, and also when the count is zero.
  if (arguments->overlaps == OverlapRule::narrower) {
    std::fprintf(stderr,
                 "make-geodb: %zu overlap%s between ranges of different countries resolved: the "
                 "shared addresses went to the narrower range\n",
                 made->overlapsResolved, made->overlapsResolved == 1 ? "" : "s");
  }
  if (arguments->verbose) {
    const geotally::binwriter::DatabaseSummary& summary = *made;
    // The strings from counted are temporaries that live until the end of this full statement, so
    // their c_str() pointers stay valid during the call.
    std::fprintf(stderr, "make-geodb: wrote %s: %s, %s, %s, %s\n", arguments->output.c_str(),
                 counted(summary.ipv4Ranges, "IPv4 range", "IPv4 ranges").c_str(),
                 counted(summary.ipv6Ranges, "IPv6 range", "IPv6 ranges").c_str(),
                 counted(summary.countries, "country", "countries").c_str(),
                 counted(summary.bytes, "byte", "bytes").c_str());
  }
  return 0;
}
