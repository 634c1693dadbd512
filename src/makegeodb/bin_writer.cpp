#include "makegeodb/bin_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <utility>

#include "geodb/column_layout.h"
#include "support/replace_file.h"

namespace geotally::makegeodb {

namespace {

// One entry for each 16-bit key, made of two 4-byte row numbers.
constexpr std::uint32_t kIndexSize = 65536 * 8;

// Writes the lowest `width` bytes and drops higher ones: 0x0102 at width 4 becomes 02 01 00 00.
void appendLittleEndian(std::string& out, Uint128 value, int width) {
  for (int i = 0; i < width; ++i) {
    out += static_cast<char>(static_cast<std::uint8_t>(value));
    value >>= 8;
  }
}

// The field order is the file format. Five single bytes and six 4-byte words make 29 bytes, which
// must agree with kGeoHeaderSize or every later position is off.
void appendHeader(std::string& out, const GeoHeader& header) {
  for (std::uint8_t byte :
       {header.type, header.columnCount, header.year, header.month, header.day}) {
    out += static_cast<char>(byte);
  }
  for (std::uint32_t word :
       {header.ipv4Count, header.ipv4Position, header.ipv6Count, header.ipv6Position,
        header.ipv4IndexPosition, header.ipv6IndexPosition}) {
    appendLittleEndian(out, word, 4);
  }
}

// The string area at the end of the file; equal strings are stored once.
class StringArea {
 public:
  // References are offsets in the whole file, so the area has to know where it will start before
  // its first string is added.
  explicit StringArea(std::uint64_t start) : start_(start) {}

  Result<std::uint32_t> add(const std::string& text) {
    if (auto found = texts_.find(text); found != texts_.end()) return found->second;
    const Result<std::uint32_t> reference = append(text);
    if (reference) texts_.emplace(text, *reference);
    return reference;
  }

  Result<std::uint32_t> add(const Country& country) {
    // The key holds both names because a reader finds the long name by its distance from the code:
    // one code with two long names needs two entries. For the same reason a code is not shared
    // with an equal plain string in texts_, which has no long name after it.
    const std::pair key(country.shortName, country.longName);
    if (auto found = countries_.find(key); found != countries_.end()) return found->second;
    const Result<std::uint32_t> reference = append(country.shortName);
    if (!reference) return reference;
    // Pad a shorter code so that the long name starts three bytes on.
    bytes_.resize(std::max<std::size_t>(bytes_.size(), *reference - start_ + 3), '\0');
    if (country.shortName.size() > 2) longCodes_ = true;
    if (Result<std::uint32_t> longName = append(country.longName); !longName) return longName;
    countries_.emplace(key, *reference);
    return reference;
  }

  const std::string& bytes() const { return bytes_; }
  // A reader takes the long name three bytes on from the code, which for a
  // longer code lies inside it: whatever string it finds there must still
  // end inside the file, or every lookup of that country would fail.
  std::size_t paddingAfter() const { return longCodes_ ? 255 : 0; }

 private:
  Result<std::uint32_t> append(const std::string& text) {
    // The length is stored in a single byte ahead of the text, so 255 is the limit.
    if (text.size() > 255) {
      return std::unexpected(
          Error("string longer than 255 bytes: \"" + text.substr(0, 20) + "...\""));
    }
    // Taken before anything is appended, so it is the offset of the length byte, not of the first
    // character.
    const std::uint64_t reference = start_ + bytes_.size();
    if (reference > 0xffffffffu)
      return std::unexpected(Error("file too large for 32-bit references"));
    bytes_ += static_cast<char>(text.size());
    bytes_ += text;
    return static_cast<std::uint32_t>(reference);
  }

  bool longCodes_ = false;

  std::uint64_t start_;
  std::string bytes_;
  std::map<std::string, std::uint32_t> texts_;
  std::map<std::pair<std::string, std::string>, std::uint32_t> countries_;
};

// Where each part of the file starts, as 0-based offsets.
struct Layout {
  std::uint64_t ipv4Index = 0;
  std::uint64_t ipv6Index = 0;
  std::uint64_t ipv4Table = 0;
  std::uint64_t ipv6Table = 0;
  std::uint64_t strings = 0;
};

bool hasIndex(const Table& table) { return table.indexed && !table.rows.empty(); }

// The extra row is the closing one that appendTable writes; an empty table has neither rows nor
// that.
std::uint64_t tableSize(const Table& table, std::uint32_t rowSize) {
  return table.rows.empty() ? 0 : (table.rows.size() + 1) * std::uint64_t{rowSize};
}

// A part that is absent takes no space and shares its offset with the next one. This does no harm,
// because encodeDatabase puts positions in the header only for parts that exist.
Layout layOut(const Database& database, std::uint32_t ipv4RowBytes, std::uint32_t ipv6RowBytes) {
  Layout layout;
  std::uint64_t next = kGeoHeaderSize;
  layout.ipv4Index = next;
  next += hasIndex(database.ipv4) ? kIndexSize : 0;
  layout.ipv6Index = next;
  next += hasIndex(database.ipv6) ? kIndexSize : 0;
  layout.ipv4Table = next;
  next += tableSize(database.ipv4, ipv4RowBytes);
  layout.ipv6Table = next;
  next += tableSize(database.ipv6, ipv6RowBytes);
  layout.strings = next;
  return layout;
}

// The row whose range holds `address`, or row 0 for addresses below them all.
std::uint32_t rowFor(const std::vector<Row>& rows, Uint128 address) {
  // The rows must be sorted by `from`. upper_bound finds the first row that starts above the
  // address, and the one before it is the answer: with starts 0, 10 and 20, address 15 finds row 2
  // and returns row 1.
  const auto above =
      std::upper_bound(rows.begin(), rows.end(), address,
                       [](Uint128 value, const Row& row) { return value < row.from; });
  return above == rows.begin() ? 0 : static_cast<std::uint32_t>(above - rows.begin() - 1);
}

// Entry k names the rows that hold the first and the last address whose top
// 16 bits are k.
void appendIndex(std::string& out, const Table& table, int keyShift) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(65536);
  const Uint128 blockSpan = Uint128{1} << keyShift;
  for (std::uint32_t key = 0; key < entries.size(); ++key) {
    const Uint128 lowest = Uint128{key} << keyShift;
    entries[key] = {rowFor(table.rows, lowest), rowFor(table.rows, lowest + (blockSpan - 1))};
  }
  // Applied after the computed entries so that an override replaces them.
  for (const IndexEntry& entry : table.indexOverrides) {
    entries[entry.key] = {entry.first, entry.last};
  }
  for (const auto& [first, last] : entries) {
    appendLittleEndian(out, first, 4);
    appendLittleEndian(out, last, 4);
  }
}

Status appendCells(std::string& out, const std::vector<Cell>& cells, std::uint8_t columnCount,
                   StringArea& strings) {
  // The first column is the start of the range, already written by appendTable, so columnCount - 1
  // cells follow. A row with too few cells is filled with references to the empty string, and
  // surplus cells are left out; otherwise rows would differ in size.
  for (std::size_t column = 0; column + 1 < columnCount; ++column) {
    const Cell cell = column < cells.size() ? cells[column] : Cell(std::string());
    Result<std::uint32_t> value = 0;
    if (const auto* number = std::get_if<float>(&cell)) {
      // A number sits in the cell itself as its bit pattern, not behind a reference: 1.0 is stored
      // as 0x3f800000.
      value = std::bit_cast<std::uint32_t>(*number);
    } else if (const auto* raw = std::get_if<RawReference>(&cell)) {
      // Written as given, with nothing added to the string area.
      value = raw->value;
    } else if (const auto* country = std::get_if<Country>(&cell)) {
      value = strings.add(*country);
    } else {
      value = strings.add(std::get<std::string>(cell));
    }
    if (!value) return std::unexpected(value.error());
    appendLittleEndian(out, *value, 4);
  }
  return {};
}

Status appendTable(std::string& out, const Table& table, int rangeWidth, Uint128 maximum,
                   std::uint8_t columnCount, StringArea& strings) {
  if (table.rows.empty()) return {};
  for (const Row& row : table.rows) {
    appendLittleEndian(out, row.from, rangeWidth);
    if (Status cells = appendCells(out, row.cells, columnCount, strings); !cells) return cells;
  }
  // The extra row holds only the upper bound of the last range.
  appendLittleEndian(out, table.end.value_or(maximum), rangeWidth);
  // Zeros bring the closing row to full size, as tableSize counts it: 8 bytes for 3 columns. The
  // condition avoids a negative count when there are no columns.
  out.append(columnCount > 0 ? 4 * (columnCount - 1) : 0, '\0');
  return {};
}

// Header positions count from 1, unlike the string references, which count from 0. The cast loses
// nothing, because encodeDatabase first refuses a layout that does not fit 32 bits.
std::uint32_t positionOf(std::uint64_t offset) { return static_cast<std::uint32_t>(offset + 1); }

}  // namespace

Result<std::string> encodeDatabase(const Database& database) {
  const std::uint8_t columnCount =
      database.columnCount.value_or(static_cast<std::uint8_t>(highestColumn(database.type)));
  const std::uint32_t ipv4RowBytes = ipv4RowSize(columnCount);
  const std::uint32_t ipv6RowBytes = ipv6RowSize(columnCount);
  const Layout layout = layOut(database, ipv4RowBytes, ipv6RowBytes);
  if (layout.strings > 0xffffffffu) {
    return std::unexpected(Error("file too large for 32-bit positions"));
  }

  GeoHeader header;
  header.type = database.type;
  header.columnCount = columnCount;
  header.year = database.year;
  header.month = database.month;
  header.day = database.day;
  if (!database.ipv4.rows.empty()) {
    header.ipv4Count = static_cast<std::uint32_t>(database.ipv4.rows.size());
    header.ipv4Position = positionOf(layout.ipv4Table);
    if (hasIndex(database.ipv4)) header.ipv4IndexPosition = positionOf(layout.ipv4Index);
  }
  if (!database.ipv6.rows.empty()) {
    header.ipv6Count = static_cast<std::uint32_t>(database.ipv6.rows.size());
    header.ipv6Position = positionOf(layout.ipv6Table);
    if (hasIndex(database.ipv6)) header.ipv6IndexPosition = positionOf(layout.ipv6Index);
  }
  // Runs last so that it can change any field. It alters only the header: the layout and the
  // column count used for the rows are already fixed.
  if (database.adjustHeader) database.adjustHeader(header);

  std::string out;
  out.reserve(layout.strings);
  appendHeader(out, header);
  // The shift leaves the top 16 bits of an address as the key: 32 - 16 here and 128 - 16 for IPv6.
  if (hasIndex(database.ipv4)) appendIndex(out, database.ipv4, 16);
  if (hasIndex(database.ipv6)) appendIndex(out, database.ipv6, 112);
  StringArea strings(layout.strings);
  if (Status table = appendTable(out, database.ipv4, 4, ~std::uint32_t{0}, columnCount, strings);
      !table) {
    return std::unexpected(table.error());
  }
  if (Status table = appendTable(out, database.ipv6, 16, ~Uint128{0}, columnCount, strings);
      !table) {
    return std::unexpected(table.error());
  }
  // At this point out must be exactly layout.strings bytes long, since every string reference was
  // computed from that start.
  out += strings.bytes();
  // A length byte can claim at most 255 bytes, so this much padding covers even a length misread
  // inside the last string.
  out.append(strings.paddingAfter(), '\0');
  return out;
}

Status writeFile(const std::string& path, std::string_view bytes) {
  return replaceFile(path, bytes);
}

}  // namespace geotally::makegeodb
