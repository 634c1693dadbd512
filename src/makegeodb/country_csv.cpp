#include "makegeodb/country_csv.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "makegeodb/csv_records.h"

namespace geotally::makegeodb {

namespace {

using Fields = std::span<const std::string>;

// An empty field counts as a word too. The colon test keeps IPv6 addresses that start with a
// letter, such as fe80::1, from passing for a heading.
bool isHeaderWord(std::string_view field) {
  return (field.empty() || field[0] < '0' || field[0] > '9') &&
         field.find(':') == std::string_view::npos;
}

bool isHeader(Fields fields) {
  return fields.size() >= 2 && isHeaderWord(fields[0]) && isHeaderWord(fields[1]);
}

std::string_view fieldOr(Fields fields, std::size_t index) {
  return index < fields.size() ? std::string_view(fields[index]) : std::string_view();
}

// Lists written with another separator come as one field; saying which
// one saves guessing at a bare count.
std::string fieldCountError(std::string_view expected, Fields fields) {
  const std::size_t found = fields.size();
  std::string text = "expected " + std::string(expected) + " but found " + std::to_string(found) +
                     (found == 1 ? " field" : " fields");
  if (found != 1) return text;
  for (const auto& [separator, name] :
       {std::pair(';', "';'"), std::pair('\t', "a tab"), std::pair('|', "'|'")}) {
    if (fields[0].find(separator) != std::string::npos) {
      return text + "; the line is separated by " + name + ", not ','";
    }
  }
  return text;
}

Result<AddressBlock> rangeOf(Fields fields) {
  if (fields.size() < 3)
    return std::unexpected(Error(fieldCountError("start,end,country", fields)));
  const std::optional<Bound> start = parseBound(fields[0]);
  if (!start) return std::unexpected(Error("invalid start \"" + fields[0] + "\""));
  const std::optional<Bound> end = parseBound(fields[1]);
  if (!end) return std::unexpected(Error("invalid end \"" + fields[1] + "\""));
  if (start->family && end->family && start->family != end->family) {
    return std::unexpected(Error("start and end are of different address families"));
  }
  const AddressFamily family = start->family.value_or(
      end->family.value_or(end->value <= kIpv4Maximum ? AddressFamily::ipv4 : AddressFamily::ipv6));
  if (std::max(start->value, end->value) > maximumOf(family)) {
    return std::unexpected(Error("number too large for an IPv4 address"));
  }
  if (start->value > end->value) return std::unexpected(Error("start is above end"));
  return AddressBlock{family, start->value, end->value};
}

Status readRecord(Fields fields, RangeOrigin origin, CountryRanges& ranges) {
  // Only the first field is searched for a slash, so one in a later name does not change the
  // shape.
  if (fields[0].find('/') != std::string::npos) {
    if (fields.size() < 2) {
      return std::unexpected(Error(fieldCountError("network/prefix,country", fields)));
    }
    const Result<AddressBlock> network = parseNetwork(fields[0]);
    if (!network) return std::unexpected(network.error());
    return ranges.add(*network, fields[1], fieldOr(fields, 2), origin);
  }
  const Result<AddressBlock> range = rangeOf(fields);
  if (!range) return std::unexpected(range.error());
  return ranges.add(*range, fields[2], fieldOr(fields, 3), origin);
}

}  // namespace

Status readCsvRanges(std::string_view text, std::uint32_t input, CountryRanges& ranges) {
  CsvRecords records(text);
  for (bool first = true;; first = false) {
    const Result<bool> more = records.next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // Only the first record is tested, after blank and comment lines are passed over; a later
    // heading is read as a range and fails.
    if (first && isHeader(records.fields())) continue;
    if (Status read = readRecord(records.fields(), {input, records.line()}, ranges); !read) {
      return std::unexpected(wrapError(read.error(), "line " + std::to_string(records.line())));
    }
  }
}

Result<Database> countryDatabaseFromCsv(std::string_view csv) {
  CountryRanges ranges;
  if (Status read = readCsvRanges(csv, ranges.addInput(""), ranges); !read) {
    return std::unexpected(read.error());
  }
  return ranges.build();
}

}  // namespace geotally::makegeodb
