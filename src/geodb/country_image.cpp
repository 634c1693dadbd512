#include "geodb/country_image.h"

#include <span>
#include <vector>

#include "geodb/geo_header.h"

namespace geotally {

namespace {

constexpr std::uint8_t kCountryType = 1;
constexpr std::uint8_t kCountryColumns = 2;  // the range and the country

void appendLittleEndian(std::string& out, Uint128 value, int width) {
  for (int i = 0; i < width; ++i) {
    out += static_cast<char>(static_cast<std::uint8_t>(value));
    value >>= 8;
  }
}

// The rows that a table keeps of the ranges.
std::span<const CountryRange> rowsOf(const std::vector<CountryRange>& ranges, Uint128 maximum) {
  std::span<const CountryRange> rows(ranges);
  if (rows.size() > 1 && rows.back().from == maximum) rows = rows.first(rows.size() - 1);
  return rows;
}

// Entry k names the rows holding the first and the last address whose top
// 16 bits are k, in one pass along the rows.
void appendIndex(std::string& out, std::span<const CountryRange> rows, int keyShift) {
  std::size_t row = 0;
  const auto rowHolding = [&](Uint128 address) {
    while (row + 1 < rows.size() && rows[row + 1].from <= address) ++row;
    return static_cast<std::uint32_t>(row);
  };
  for (Uint128 key = 0; key < 65536; ++key) {
    appendLittleEndian(out, rowHolding(key << keyShift), 4);
    appendLittleEndian(out, rowHolding(((key + 1) << keyShift) - 1), 4);
  }
}

// Each country as its code, padding up to three bytes on, and its long name
// (the code again) there, where a lookup reads it.
// References are offsets from the start of the file, where out starts at
// `start`.
std::vector<std::uint32_t> appendCountries(std::string& out, std::uint64_t start,
                                           const std::vector<std::string>& countries) {
  std::vector<std::uint32_t> references;
  for (const std::string& code : countries) {
    const std::size_t at = out.size();
    references.push_back(static_cast<std::uint32_t>(start + at));
    out += static_cast<char>(code.size());
    out += code;
    if (out.size() < at + 3) out.resize(at + 3, '\0');
    out += static_cast<char>(code.size());
    out += code;
  }
  // A longer code's "long name" three bytes on starts inside the code, and
  // must still end inside the image.
  out.append(255, '\0');
  return references;
}

void appendTable(std::string& out, std::span<const CountryRange> rows, int rangeWidth,
                 Uint128 maximum, const std::vector<std::uint32_t>& references) {
  for (const CountryRange& row : rows) {
    appendLittleEndian(out, row.from, rangeWidth);
    appendLittleEndian(out, references[row.country], 4);
  }
  appendLittleEndian(out, maximum, rangeWidth);
  appendLittleEndian(out, 0, 4);
}

}  // namespace

Result<std::string> countryImage(const MaxMindRanges& ranges, std::uint8_t year,
                                 std::uint8_t month, std::uint8_t day) {
  const std::span<const CountryRange> ipv4 = rowsOf(ranges.ipv4, ~std::uint32_t{0});
  const std::span<const CountryRange> ipv6 = rowsOf(ranges.ipv6, ~Uint128{0});
  const std::uint64_t ipv4Index = kGeoHeaderSize;
  const std::uint64_t ipv6Index = ipv4Index + kIndexBytes;
  const std::uint64_t ipv4Table = ipv6Index + kIndexBytes;
  const std::uint64_t ipv6Table = ipv4Table + (ipv4.size() + 1) * ipv4RowSize(kCountryColumns);
  const std::uint64_t strings = ipv6Table + (ipv6.size() + 1) * ipv6RowSize(kCountryColumns);

  std::string names;
  const std::vector<std::uint32_t> references = appendCountries(names, strings, ranges.countries);
  if (strings + names.size() > 0xffffffffu) {
    return std::unexpected(Error("too many ranges for 32-bit positions"));
  }

  std::string out;
  out.reserve(strings + names.size());
  for (std::uint8_t byte : {kCountryType, kCountryColumns, year, month, day}) {
    out += static_cast<char>(byte);
  }
  // Positions count from 1.
  for (std::uint64_t word : {std::uint64_t{ipv4.size()}, ipv4Table + 1, std::uint64_t{ipv6.size()},
                             ipv6Table + 1, ipv4Index + 1, ipv6Index + 1}) {
    appendLittleEndian(out, word, 4);
  }
  appendIndex(out, ipv4, 16);
  appendIndex(out, ipv6, 112);
  appendTable(out, ipv4, 4, ~std::uint32_t{0}, references);
  appendTable(out, ipv6, 16, ~Uint128{0}, references);
  out += names;
  return out;
}

}  // namespace geotally
