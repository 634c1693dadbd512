#include "makegeodb/make_country_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <set>

#include "geodb/maxmind_ranges.h"
#include "makegeodb/country_csv.h"
#include "makegeodb/country_ranges.h"
#include "makegeodb/delegated_stats.h"
#include "makegeodb/iso_country_names.h"
#include "support/replace_file.h"
#include "support/unique_fd.h"
#include "support/whole_file.h"

namespace geotally::makegeodb {

namespace {

// The first byte of a database file is its type, 0 to 24; every text list
// starts with a higher byte ('#', a digit, a letter, a quote, a byte-order
// mark).
Status checkReplaceable(const std::string& output) {
  const UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return {};  // nothing there to protect, or rename will say why
  unsigned char type = 0;
  if (::read(fd.get(), &type, 1) == 1 && type > 24) {
    return std::unexpected(Error(output + ": exists and is not a database file; not replacing it"));
  }
  return {};
}

class InputReader {
 public:
  explicit InputReader(const std::string& countryNamesPath) : namesPath_(countryNamesPath) {}

  Status read(const std::string& path, CountryRanges& ranges) {
    const Result<std::string> text = readWholeFile(path);
    if (!text) return std::unexpected(text.error());
    const std::uint32_t input = ranges.addInput(path);
    if (hasMaxMindMarker(*text)) return readMaxMind(path, input, ranges);
    Status read = looksLikeDelegatedStats(*text) ? readDelegated(*text, input, ranges)
                                                 : readCsvRanges(*text, input, ranges);
    if (!read) return std::unexpected(wrapError(read.error(), path));
    return {};
  }

 private:
  Status readDelegated(std::string_view text, std::uint32_t input, CountryRanges& ranges) {
    // The optional tells whether loading was tried, the Result inside it whether that worked;
    // hence the two stars below to reach the map.
    if (!names_) names_.emplace(loadIsoCountryNames(namesPath_));
    if (!*names_) return std::unexpected(names_->error());
    return readDelegatedStats(text, input, **names_, ranges);
  }

  // A MaxMind DB file's ranges, as geotally reads them; its gaps and
  // records without a country stay gaps here.
  static Status readMaxMind(const std::string& path, std::uint32_t input, CountryRanges& ranges) {
    const Result<MaxMindRanges> read = readMaxMindRanges(path);
    if (!read) return std::unexpected(wrapError(read.error(), path));
    for (const AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
      const std::vector<CountryRange>& list =
          family == AddressFamily::ipv4 ? read->ipv4 : read->ipv6;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].country == 0) continue;
        const Uint128 last = i + 1 < list.size() ? list[i + 1].from - 1 : maximumOf(family);
        const std::string& code = read->countries[list[i].country];
        if (Status added = ranges.add({family, list[i].from, last}, code, "", {input, 0}); !added) {
          return std::unexpected(wrapError(added.error(), path));
        }
      }
    }
    return {};
  }

  std::string namesPath_;
  // Read once, when the first delegated file comes.
  std::optional<Result<CountryNames>> names_;
};

DatabaseSummary summarize(const BuiltDatabase& built, std::size_t bytes) {
  const Database& database = built.database;
  std::set<std::string_view> codes;
  for (const Table* table : {&database.ipv4, &database.ipv6}) {
    for (const Row& row : table->rows) {
      const std::string& code = std::get<Country>(row.cells.front()).shortName;
      if (code != kNoCountryText) codes.insert(code);
    }
  }
  return DatabaseSummary{database.ipv4.rows.size(), database.ipv6.rows.size(), codes.size(), bytes,
                         built.overlapsResolved};
}

}  // namespace

Result<DatabaseSummary> makeCountryDatabase(std::span<const std::string> inputs,
                                            const std::string& output,
                                            const std::string& countryNamesPath,
                                            OverlapRule overlaps) {
  if (Status replaceable = checkReplaceable(output); !replaceable) {
    return std::unexpected(replaceable.error());
  }
  CountryRanges ranges;
  InputReader reader(countryNamesPath);
  for (const std::string& input : inputs) {
    if (Status read = reader.read(input, ranges); !read) return std::unexpected(read.error());
  }
  const Result<BuiltDatabase> built = ranges.build(overlaps);
  if (!built) return std::unexpected(built.error());
  const Result<std::string> bytes = encodeDatabase(built->database);
  if (!bytes) return std::unexpected(bytes.error());
  if (Status replaced = replaceFile(output, *bytes); !replaced) {
    return std::unexpected(replaced.error());
  }
  // Reached only after the file is in place, so a summary always describes a database that was
  // written.
  return summarize(*built, bytes->size());
}

}  // namespace geotally::makegeodb
