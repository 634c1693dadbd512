/*
 * Merges range lists into one database file. Each input adds its ranges to a shared CountryRanges,
 * which settles them against each other once all are read; the result is encoded in memory and
 * handed to ReplaceFile as the last step. Any earlier failure returns before that call, leaving
 * the output unwritten.
 */
#include "binwriter/make_country_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "binwriter/country_csv.h"
#include "binwriter/country_ranges.h"
#include "binwriter/delegated_stats.h"
#include "binwriter/input_file.h"
#include "binwriter/iso_country_names.h"
#include "binwriter/replace_file.h"
#include "support/unique_fd.h"

namespace geotally::binwriter {

namespace {

// The first byte of a database file is its type, 0 to 24; every text list
// starts with a higher byte ('#', a digit, a letter, a quote, a byte-order
// mark).
Status checkReplaceable(const std::string& output) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. An empty file
  // gives no byte to judge and counts as replaceable.
  const UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return {};  // nothing there to protect, or rename will say why
  unsigned char type = 0;
  if (::read(fd.get(), &type, 1) == 1 && type > 24) {
    return std::unexpected(
        Error(output + ": exists and is not a database file; not replacing it"));
  }
  return {};
}

class InputReader {
 public:
  explicit InputReader(const std::string& countryNamesPath) : namesPath_(countryNamesPath) {}

  Status read(const std::string& path, CountryRanges& ranges) {
    const Result<std::string> text = ReadInputFile(path);
    if (!text) return std::unexpected(text.error());
    // Registered before parsing, so that each range can carry the index and build can later name
    // the file in an overlap message.
    const std::uint32_t input = ranges.addInput(path);
    Status read = LooksLikeDelegatedStats(*text) ? readDelegated(*text, input, ranges)
                                                 : ReadCsvRanges(*text, input, ranges);
    if (!read) return std::unexpected(wrapError(read.error(), path));
    return {};
  }

 private:
  Status readDelegated(std::string_view text, std::uint32_t input, CountryRanges& ranges) {
    if (!names_) names_.emplace(LoadIsoCountryNames(namesPath_));
    // One star reaches the Result, which may hold a load error; two reach the names themselves.
    if (!*names_) return std::unexpected(names_->error());
    return ReadDelegatedStats(text, input, **names_, ranges);
  }

  std::string namesPath_;
  // Read once, when the first delegated file comes.
  std::optional<Result<CountryNames>> names_;
};

}  // namespace

Status MakeCountryDatabase(std::span<const std::string> inputs, const std::string& output,
                           const std::string& countryNamesPath) {
  // Comes before any input is read, so a list named last by mistake is refused without parsing the
  // others.
  if (Status replaceable = checkReplaceable(output); !replaceable) return replaceable;
  CountryRanges ranges;
  InputReader reader(countryNamesPath);
  for (const std::string& input : inputs) {
    if (Status read = reader.read(input, ranges); !read) return read;
  }
  const Result<Database> database = ranges.build();
  // Errors from build already name their input, so they are not wrapped with a path as those in
  // InputReader::read are.
  if (!database) return std::unexpected(database.error());
  const Result<std::string> bytes = EncodeDatabase(*database);
  if (!bytes) return std::unexpected(bytes.error());
  return ReplaceFile(output, *bytes);
}

}  // namespace geotally::binwriter
