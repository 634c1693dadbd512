#include "geodb/country_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "geodb/geo_header.h"
#include "support/little_endian.h"

namespace geotally {

namespace {

constexpr std::uint8_t kCountryType = 1;
constexpr std::uint8_t kCountryColumns = 2;  // the range and the country
constexpr std::uint32_t kIpv4Row = ipv4RowSize(kCountryColumns);
constexpr std::uint32_t kIpv6Row = ipv6RowSize(kCountryColumns);
constexpr int kIpv4Width = 4;
constexpr int kIpv6Width = 16;
constexpr Uint128 kIpv4Maximum = ~std::uint32_t{0};
constexpr Uint128 kIpv6Maximum = ~Uint128{0};
constexpr std::uint64_t kIpv4Index = kGeoHeaderSize;
constexpr std::uint64_t kIpv6Index = kIpv4Index + kIndexBytes;
constexpr std::uint64_t kIpv4Table = kIpv6Index + kIndexBytes;
// Room for the countries' strings in the first guess of the image's size.
constexpr std::size_t kStringRoom = 64 * 1024;

void storeLittleEndian(char* at, Uint128 value, int width) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, static_cast<std::size_t>(width));
    return;
  }
  for (int i = 0; i < width; ++i) {
    at[i] = static_cast<char>(static_cast<std::uint8_t>(value));
    value >>= 8;
  }
}

// Each country as its code, padding up to three bytes on, and its long name
// (the code again) there, where a lookup reads it.
// References are offsets from the start of the image, where out starts at
// `start`.
std::vector<std::uint32_t> appendCountries(std::string& out, std::uint64_t start,
                                           const std::vector<std::string>& countries) {
  std::vector<std::uint32_t> references;
  references.reserve(countries.size());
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

}  // namespace

CountryImageWriter::CountryImageWriter(std::size_t bytes)
    : bytes_(makeHugePageArray<char>(bytes)), capacity_(bytes) {
  ipv4_.position = kIpv4Table;
}

void CountryImageWriter::expect(std::uint64_t nodeCount) {
  // A tree without shared branches has at most one leaf more than nodes,
  // so each family at most as many rows.
  const std::uint64_t bytes = kIpv4Table + (nodeCount + 2) * (kIpv4Row + kIpv6Row) + kStringRoom;
  if (used_ == 0 && bytes > capacity_) {
    bytes_ = makeHugePageArray<char>(bytes);
    capacity_ = bytes;
  }
}

char* CountryImageWriter::room(std::uint64_t end) {
  if (end > capacity_) {
    const std::size_t grown = std::max<std::size_t>(end, 2 * capacity_);
    HugePageArray<char> bytes = makeHugePageArray<char>(grown);
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    capacity_ = grown;
  }
  used_ = std::max(used_, end);
  return bytes_.get();
}

void CountryImageWriter::add(AddressFamily family, std::span<const CountryRange> ranges) {
  const bool ipv4 = family == AddressFamily::ipv4;
  if (!ipv4) endIpv4();
  Table& table = ipv4 ? ipv4_ : ipv6_;
  const std::uint32_t rowSize = ipv4 ? kIpv4Row : kIpv6Row;
  const int width = ipv4 ? kIpv4Width : kIpv6Width;
  char* at = room(table.position + (table.ranges + ranges.size()) * rowSize) + table.position +
             table.ranges * rowSize;
  for (const CountryRange& range : ranges) {
    storeLittleEndian(at, range.from, width);
    storeLittleEndian(at + width, range.country, 4);
    at += rowSize;
  }
  table.ranges += ranges.size();
}

void CountryImageWriter::repeatIpv4AsIpv6() {
  endIpv4();
  char* bytes = room(ipv6_.position + (ipv6_.ranges + ipv4_.ranges) * kIpv6Row);
  const char* from = bytes + ipv4_.position;
  char* to = bytes + ipv6_.position + ipv6_.ranges * kIpv6Row;
  for (std::uint64_t row = 0; row < ipv4_.ranges; ++row, from += kIpv4Row, to += kIpv6Row) {
    storeLittleEndian(to, loadLittleEndian<std::uint32_t>(from), kIpv6Width);
    std::memcpy(to + kIpv6Width, from + kIpv4Width, 4);
  }
  ipv6_.ranges += ipv4_.ranges;
}

std::uint64_t CountryImageWriter::rowsKept(const Table& table, std::uint32_t rowSize, int width,
                                           Uint128 maximum) const {
  if (table.ranges < 2) return table.ranges;
  const char* last = bytes_.get() + table.position + (table.ranges - 1) * rowSize;
  return loadLittleEndian(last, static_cast<std::size_t>(width)) == maximum ? table.ranges - 1
                                                                            : table.ranges;
}

void CountryImageWriter::endIpv4() {
  if (ipv4Ended_) return;
  ipv4Ended_ = true;
  ipv4_.rows = rowsKept(ipv4_, kIpv4Row, kIpv4Width, kIpv4Maximum);
  // The IPv4 rows keep a left-out last range until finish, for
  // repeatIpv4AsIpv6: the row after the last takes its place then.
  ipv6_.position = ipv4_.position + (ipv4_.rows + 1) * kIpv4Row;
}

Result<BlockCache> CountryImageWriter::finish(std::string path,
                                              const std::vector<std::string>& countries,
                                              std::uint8_t year, std::uint8_t month,
                                              std::uint8_t day) {
  endIpv4();
  ipv6_.rows = rowsKept(ipv6_, kIpv6Row, kIpv6Width, kIpv6Maximum);
  const std::uint64_t strings = ipv6_.position + (ipv6_.rows + 1) * kIpv6Row;
  std::string names;
  const std::vector<std::uint32_t> references = appendCountries(names, strings, countries);
  const std::uint64_t size = strings + names.size();
  if (size > 0xffffffffu) return std::unexpected(Error("too many ranges for 32-bit positions"));

  char* bytes = room(BlockCache::roomToHold(size));
  for (const auto& [table, rowSize, width, maximum] :
       {std::tuple{&ipv4_, kIpv4Row, kIpv4Width, kIpv4Maximum},
        std::tuple{&ipv6_, kIpv6Row, kIpv6Width, kIpv6Maximum}}) {
    char* after = bytes + table->position + table->rows * rowSize;
    storeLittleEndian(after, maximum, width);
    storeLittleEndian(after + width, 0, 4);
  }
  writeHeader(year, month, day);
  finishTable(ipv4_, kIpv4Width, kIpv4Index, 16, references);
  finishTable(ipv6_, kIpv6Width, kIpv6Index, 112, references);
  std::memcpy(bytes + strings, names.data(), names.size());
  return BlockCache::holding(std::move(path), std::move(bytes_), size);
}

void CountryImageWriter::writeHeader(std::uint8_t year, std::uint8_t month, std::uint8_t day) {
  char* at = bytes_.get();
  for (std::uint8_t byte : {kCountryType, kCountryColumns, year, month, day}) {
    *at++ = static_cast<char>(byte);
  }
  // Positions count from 1.
  for (std::uint64_t word : {ipv4_.rows, ipv4_.position + 1, ipv6_.rows, ipv6_.position + 1,
                             kIpv4Index + 1, kIpv6Index + 1}) {
    storeLittleEndian(at, word, 4);
    at += 4;
  }
}

void CountryImageWriter::finishTable(const Table& table, int rangeWidth, std::uint64_t indexAt,
                                     int keyShift, const std::vector<std::uint32_t>& references) {
  char* const rows = bytes_.get() + table.position;
  const std::size_t rowSize = static_cast<std::size_t>(rangeWidth) + 4;
  for (std::uint64_t row = 0; row < table.rows; ++row) {
    char* country = rows + row * rowSize + rangeWidth;
    storeLittleEndian(country, references[loadLittleEndian<std::uint32_t>(country)], 4);
  }
  // Entry k names the rows holding the first and the last address whose
  // top 16 bits are k, in one pass along the rows.
  std::uint64_t row = 0;
  const auto rowHolding = [&](Uint128 address) {
    while (row + 1 < table.rows &&
           loadLittleEndian(rows + (row + 1) * rowSize, rangeWidth) <= address) {
      ++row;
    }
    return row;
  };
  char* entry = bytes_.get() + indexAt;
  for (Uint128 key = 0; key < 65536; ++key, entry += kIndexEntryBytes) {
    storeLittleEndian(entry, rowHolding(key << keyShift), 4);
    storeLittleEndian(entry + 4, rowHolding(((key + 1) << keyShift) - 1), 4);
  }
}

}  // namespace geotally
