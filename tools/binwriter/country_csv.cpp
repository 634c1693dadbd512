/*
 * Parses lines of start, end and country, then turns each address family's ranges into a table
 * that covers the family without gaps. CountryDatabaseFromCsv reads all lines first, putting each
 * range in an IPv4 or IPv6 list by the family parseLine settles on, and tableOf then sorts each
 * list and fills the gaps. A malformed line is therefore reported before any overlap, and an IPv4
 * overlap before an IPv6 one. Each range carries its line number because sorting loses the order
 * of the file.
 */
#include "binwriter/country_csv.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace geotally::binwriter {

namespace {

struct Range {
  AddressFamily family;
  Uint128 start;
  Uint128 end;
  std::string country;
  std::size_t line;
};

// One end of a range; no family for a bare decimal number.
struct Bound {
  std::optional<AddressFamily> family;
  Uint128 value;
};

constexpr Uint128 ipv4Maximum = 0xffffffffu;

Uint128 maximumOf(AddressFamily family) {
  return family == AddressFamily::ipv4 ? ipv4Maximum : ~Uint128{0};
}

// Also strips '\r', so that lines ending in CRLF leave no stray byte on the country.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<Uint128> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Uint128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. The
    // same test with a maximum of 255 and a value of 25 would accept the digit 5, as (255 - 5) /
    // 10 is 25, and refuse 6, as (255 - 6) / 10 is 24.
    if (value > (~Uint128{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<Bound> parseBound(std::string_view text) {
  if (std::optional<std::uint32_t> ipv4 = ParseIpv4(text)) {
    return Bound{AddressFamily::ipv4, *ipv4};
  }
  // A colon rules out a decimal number, so text that has one is either valid IPv6 or an error.
  if (text.find(':') != std::string_view::npos) {
    if (std::optional<Uint128> ipv6 = ParseIpv6(text)) return Bound{AddressFamily::ipv6, *ipv6};
    return std::nullopt;
  }
  if (std::optional<Uint128> number = parseDecimal(text)) return Bound{std::nullopt, *number};
  return std::nullopt;
}

Error lineError(std::size_t line, const std::string& what) {
  return Error("line " + std::to_string(line) + ": " + what);
}

Result<Range> parseLine(std::string_view text, std::size_t line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // For the last field comma is npos, and substr cuts the oversized length down to the end of
    // the text. After a trailing comma start equals the size, which substr allows, so "a,b," has
    // three fields, the last one empty.
    fields.push_back(trim(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 3) {
    return std::unexpected(lineError(
        line, "expected start,end,country but found " + std::to_string(fields.size()) + " fields"));
  }

  const std::optional<Bound> start = parseBound(fields[0]);
  if (!start)
    return std::unexpected(lineError(line, "invalid start \"" + std::string(fields[0]) + "\""));
  const std::optional<Bound> end = parseBound(fields[1]);
  if (!end)
    return std::unexpected(lineError(line, "invalid end \"" + std::string(fields[1]) + "\""));
  if (start->family && end->family && start->family != end->family) {
    return std::unexpected(lineError(line, "start and end are of different address families"));
  }
  // An address text on either side decides the family. With two decimals the end decides:
  // 4294967295 still means IPv4, 4294967296 means IPv6.
  AddressFamily family = start->family.value_or(
      end->family.value_or(end->value <= ipv4Maximum ? AddressFamily::ipv4 : AddressFamily::ipv6));
  // Both ends need the check: with start 5000000000 and end 10 the end picks IPv4, and only the
  // start is too large. No value exceeds the IPv6 maximum, so the message can name IPv4.
  if (std::max(start->value, end->value) > maximumOf(family)) {
    return std::unexpected(lineError(line, "number too large for an IPv4 address"));
  }
  if (start->value > end->value) {
    return std::unexpected(lineError(line, "start is above end"));
  }

  const std::string_view country = fields[2];
  if (country.empty()) return std::unexpected(lineError(line, "missing country"));
  if (country.size() > 255)
    return std::unexpected(lineError(line, "country longer than 255 bytes"));
  return Range{family, start->value, end->value, std::string(country), line};
}

Row countryRow(Uint128 from, std::string_view country) {
  return Row{from, {Country{std::string(country), std::string(country)}}};
}

// Rows for one family's ranges, gaps filled, from address 0 to its maximum.
Result<Table> tableOf(std::vector<Range> ranges, AddressFamily family) {
  // A row holds only its first address and reaches up to the next row, so gaps need rows of their
  // own. Ranges 10 to 20 and 30 to 40 give rows at 0 "-", 10, 21 "-", 30 and 41 "-"; no ranges at
  // all give a single "-" row at 0.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  Table table;
  Uint128 next = 0;   // the lowest address not yet given a row
  bool full = false;  // a range reached the family's maximum
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    // In sorted order, with all earlier ranges free of overlap, comparing with the previous range
    // is enough. Two ranges with the same start also end up here.
    if (full || (i > 0 && range.start < next)) {
      return std::unexpected(lineError(
          range.line, "range overlaps the range on line " + std::to_string(ranges[i - 1].line)));
    }
    if (range.start > next) table.rows.push_back(countryRow(next, uncoveredCountry));
    table.rows.push_back(countryRow(range.start, range.country));
    // Needed because end + 1 wraps to 0 at the IPv6 maximum; next alone would then let a later
    // overlapping range through and add a "-" row at 0 after the loop.
    full = range.end == maximumOf(family);
    next = range.end + 1;
  }
  // The maximum itself is looked up as the address below it, so a range
  // ending just below the maximum leaves nothing uncovered.
  if (!full && next < maximumOf(family)) {
    table.rows.push_back(countryRow(next, uncoveredCountry));
  }
  return table;
}

}  // namespace

Result<Database> CountryDatabaseFromCsv(std::string_view csv) {
  std::vector<Range> ipv4;
  std::vector<Range> ipv6;
  std::size_t lineNumber = 0;
  while (!csv.empty()) {
    ++lineNumber;
    const std::size_t newline = csv.find('\n');
    const std::string_view line = trim(csv.substr(0, newline));
    // A last line without a newline consumes all that is left, which ends the loop.
    csv.remove_prefix(newline == std::string_view::npos ? csv.size() : newline + 1);
    if (line.empty() || line.starts_with('#')) continue;

    Result<Range> range = parseLine(line, lineNumber);
    if (!range) return std::unexpected(range.error());
    (range->family == AddressFamily::ipv4 ? ipv4 : ipv6).push_back(std::move(*range));
  }

  Database database;
  database.type = 1;
  Result<Table> ipv4Table = tableOf(std::move(ipv4), AddressFamily::ipv4);
  if (!ipv4Table) return std::unexpected(ipv4Table.error());
  Result<Table> ipv6Table = tableOf(std::move(ipv6), AddressFamily::ipv6);
  if (!ipv6Table) return std::unexpected(ipv6Table.error());
  database.ipv4 = std::move(*ipv4Table);
  database.ipv6 = std::move(*ipv6Table);
  return database;
}

}  // namespace geotally::binwriter
