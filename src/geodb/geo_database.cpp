#include "geodb/geo_database.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "geodb/maxmind_database.h"
#include "geodb/text_header.h"
#include "support/little_endian.h"

namespace geotally {

namespace {

// A little-endian number of up to 16 bytes.
Uint128 littleEndian(std::span<const char> bytes) {
  return loadLittleEndian(bytes.data(), bytes.size());
}

std::uint32_t littleEndian32(const char* bytes) { return loadLittleEndian<std::uint32_t>(bytes); }

// A decimal number in single precision; 0 for any text that is not a finite
// number.
float parseElevation(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return 0;
  }
  return value;
}

// The record of an address that no row covers. Lookups start from a copy of
// it: on narrow types most fields keep the unavailable text, and copying it
// costs less than assigning it field by field.
const GeoRecord& uncoveredRecord() {
  static const GeoRecord record = fixedTextRecord(kUnavailableText);
  return record;
}

// Fills in a whole GeoRecord that starts as a copy of uncoveredRecord().
class RecordSink {
 public:
  explicit RecordSink(GeoRecord& record) : record_(record) {}

  void fill(std::string_view text) {
    if (text != kUnavailableText) record_ = fixedTextRecord(text);
  }
  void country(std::string_view shortName, std::string_view longName) {
    record_.countryShort = shortName;
    record_.countryLong = longName;
  }
  void text(GeoColumn column, std::string_view value) { *textField(column) = value; }
  void number(GeoColumn column, float value) { *numberField(column) = value; }
  void absent(GeoColumn) {}  // the unavailable text or 0 is already there

 private:
  GeoRecord& record_;

  std::string* textField(GeoColumn column) {
    switch (column) {
      case GeoColumn::region:
        return &record_.region;
      case GeoColumn::city:
        return &record_.city;
      case GeoColumn::isp:
        return &record_.isp;
      case GeoColumn::domain:
        return &record_.domain;
      case GeoColumn::zipCode:
        return &record_.zipCode;
      case GeoColumn::timeZone:
        return &record_.timeZone;
      case GeoColumn::netSpeed:
        return &record_.netSpeed;
      case GeoColumn::iddCode:
        return &record_.iddCode;
      case GeoColumn::areaCode:
        return &record_.areaCode;
      case GeoColumn::weatherStationCode:
        return &record_.weatherStationCode;
      case GeoColumn::weatherStationName:
        return &record_.weatherStationName;
      case GeoColumn::mcc:
        return &record_.mcc;
      case GeoColumn::mnc:
        return &record_.mnc;
      case GeoColumn::mobileBrand:
        return &record_.mobileBrand;
      case GeoColumn::usageType:
        return &record_.usageType;
      default:
        return nullptr;  // the country and the float columns
    }
  }
  float* numberField(GeoColumn column) {
    switch (column) {
      case GeoColumn::latitude:
        return &record_.latitude;
      case GeoColumn::longitude:
        return &record_.longitude;
      default:
        return &record_.elevation;
    }
  }
};

// Keeps only the country short code, which is all that tallying needs; the
// other columns are still read so that their failures count.
class CountrySink {
 public:
  void fill(std::string_view text) { countryShort = text; }
  void country(std::string_view shortName, std::string_view) { countryShort = shortName; }
  void text(GeoColumn, std::string_view) {}
  void number(GeoColumn, float) {}
  void absent(GeoColumn column) {
    if (column == GeoColumn::country) countryShort = kUnavailableText;
  }

  std::string countryShort;
};

// Where the last of the header's tables and indexes ends, as a byte count from
// the start of the file. Tables without rows and absent indexes take no room.
std::uint64_t tablesEnd(const GeoHeader& header) {
  const auto tableEnd = [](std::uint64_t position, std::uint64_t count, std::uint64_t rowSize) {
    return position != 0 && count != 0 ? position - 1 + count * rowSize : 0;
  };
  const auto indexEnd = [](std::uint64_t position) {
    return position != 0 ? position - 1 + kIndexBytes : 0;
  };
  return std::max({tableEnd(header.ipv4Position, header.ipv4Count, ipv4RowSize(header.columnCount)),
                   tableEnd(header.ipv6Position, header.ipv6Count, ipv6RowSize(header.columnCount)),
                   indexEnd(header.ipv4IndexPosition), indexEnd(header.ipv6IndexPosition)});
}

// A file cut short (a failed download or copy) is refused whole, rather than
// failing lookup after lookup and leaving their records out of the figures.
Status checkNotTruncated(const GeoHeader& header, const BlockCache& file) {
  const Result<std::uint64_t> size = file.fileSize();
  if (!size) return std::unexpected(size.error());
  const std::uint64_t needed = tablesEnd(header);
  if (*size >= needed) return {};
  return std::unexpected(Error("database file is truncated: its tables and indexes need " +
                               std::to_string(needed) + " bytes, the file has " +
                               std::to_string(*size)));
}

// A header refused as a database's says what the file is when its bytes
// are text, which is no database's header, rather than reading them as
// numbers.
Error explainRefusal(BlockCache& file, Error refusal) {
  std::array<char, kGeoHeaderSize> header;
  if (file.Read(0, header) && isTextHeader({header.data(), header.size()})) {
    return textHeaderError(file.path());
  }
  return refusal;
}

}  // namespace

// The binary search for the row that covers a number, taken one read at a
// time: next() names the bytes to read, take() receives them. Lookups of
// many addresses run several searches in turns.
class GeoDatabase::RowSearch {
 public:
  struct Read {
    std::uint64_t position;
    std::size_t size;
  };

  RowSearch(const Table& table, Uint128 number) : table_(table), number_(number) {
    if (table.indexPosition != 0) {
      const auto key = static_cast<std::uint64_t>(number >> table.keyShift);
      next_ = Read{table.indexPosition + kIndexEntryBytes * key, kIndexEntryBytes};
    } else {
      startProbing();
    }
  }

  // The read the search needs next; nothing once it has ended.
  const std::optional<Read>& next() const { return next_; }

  // Takes the bytes that next() asked for.
  void take(std::span<const char> bytes) {
    if (!probing_) {
      low_ = littleEndian32(bytes.data());
      high_ = littleEndian32(bytes.data() + 4);
      startProbing();
      return;
    }
    const Uint128 from = littleEndian(bytes.first(table_.rangeWidth));
    const Uint128 to = littleEndian(bytes.subspan(table_.rowSize, table_.rangeWidth));
    if (from <= number_ && number_ < to) {
      found_ = true;
      next_.reset();
      return;
    }
    if (number_ < from) {
      if (mid_ == 0) {
        next_.reset();
        return;
      }
      high_ = mid_ - 1;
    } else {
      low_ = mid_ + 1;
    }
    probe();
  }

  // After the end: whether the last bytes taken were the covering row.
  bool found() const { return found_; }
  // The data part of the covering row, within the bytes last taken.
  std::span<const char> dataPart(std::span<const char> lastTaken) const {
    return lastTaken.subspan(table_.rangeWidth, table_.rowSize - table_.rangeWidth);
  }

 private:
  void startProbing() {
    probing_ = true;
    // The last row's upper bound is the maximum itself, which no row covers.
    if (number_ == table_.maximum) --number_;
    probe();
  }

  // Each probe reads its row together with the range column of the next
  // row in one go: the row's bounds, and its data part should it cover the
  // address. The bytes are contiguous, so the one read succeeds or fails
  // exactly when reading the parts one by one would.
  void probe() {
    if (low_ > high_) {
      next_.reset();
      return;
    }
    mid_ = (low_ + high_) / 2;
    next_ = Read{table_.position + mid_ * table_.rowSize, table_.rowSize + table_.rangeWidth};
  }

  Table table_;
  Uint128 number_;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = table_.count;
  std::uint64_t mid_ = 0;
  bool probing_ = false;
  bool found_ = false;
  std::optional<Read> next_;
};

struct GeoDatabase::PendingSearch {
  std::size_t index;  // of its result
  std::optional<RowSearch> search;
  RowBuffer buffer;  // left unset: each read fills what it uses
  bool failed;
};

Result<GeoRecord> GeoDatabase::LookupAll(std::string_view address) const {
  Result<GeoRecord> result(uncoveredRecord());
  RecordSink sink(*result);
  if (Status status = lookup(address, sink); !status) return std::unexpected(status.error());
  return result;
}

Result<std::string> GeoDatabase::lookupCountry(std::string_view address) const {
  CountrySink sink;
  const Status status = lookup(address, sink);
  if (!status) return std::unexpected(status.error());
  return std::move(sink.countryShort);
}

template <typename Sink>
Status GeoDatabase::lookup(std::string_view address, Sink& sink) const {
  if (!headerRead_) {
    sink.fill(kInvalidDatabaseText);
    return {};
  }
  const std::optional<AddressNumber> number = classifyAddress(address);
  if (!number) {
    sink.fill(kInvalidAddressText);
    return {};
  }
  return lookupNumber(*number, sink);
}

template <typename Sink>
Status GeoDatabase::lookupNumber(const AddressNumber& number, Sink& sink) const {
  if (!headerRead_) {
    sink.fill(kInvalidDatabaseText);
    return {};
  }
  // A cache holding the whole file never changes, so lookups need not
  // take turns.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!file_.holdsWholeFile()) lock.lock();
  RowSearch search(table(number.family), number.number);
  RowBuffer buffer;
  while (search.next()) {
    if (Status read = readNext(search, buffer); !read) return read;
  }
  return readFound(search, buffer, sink);
}

Result<std::string> GeoDatabase::lookupCountryOf(const AddressNumber& number) const {
  CountrySink sink;
  const Status status = lookupNumber(number, sink);
  if (!status) return std::unexpected(status.error());
  return std::move(sink.countryShort);
}

Result<std::string> GeoDatabase::countryOfRow(const Table& table, std::uint64_t row) const {
  RowBuffer buffer;
  const std::span<char> bytes(buffer.data(), table.rowSize + table.rangeWidth);
  if (Status read = readAtPosition(table.position + row * table.rowSize, bytes); !read) {
    return std::unexpected(read.error());
  }
  CountrySink sink;
  const std::span<const char> dataPart =
      std::span<const char>(bytes).subspan(table.rangeWidth, table.rowSize - table.rangeWidth);
  if (Status read = readColumns(dataPart, sink); !read) return std::unexpected(read.error());
  return std::move(sink.countryShort);
}

GeoDatabase::Table GeoDatabase::table(AddressFamily family) const {
  if (family == AddressFamily::ipv4) {
    return {.count = header_.ipv4Count,
            .position = header_.ipv4Position,
            .rowSize = ipv4RowSize_,
            .indexPosition = header_.ipv4IndexPosition,
            .rangeWidth = 4,
            .keyShift = 32 - 16,
            .maximum = ~std::uint32_t{0}};
  }
  return {.count = header_.ipv6Count,
          .position = header_.ipv6Position,
          .rowSize = ipv6RowSize_,
          .indexPosition = header_.ipv6IndexPosition,
          .rangeWidth = 16,
          .keyShift = 128 - 16,
          .maximum = ~Uint128{0}};
}

Status GeoDatabase::readNext(RowSearch& search, RowBuffer& buffer) const {
  const RowSearch::Read read = *search.next();
  const std::span<char> bytes(buffer.data(), read.size);
  if (Status status = readAtPosition(read.position, bytes); !status) return status;
  search.take(bytes);
  return {};
}

template <typename Sink>
Status GeoDatabase::readFound(const RowSearch& search, const RowBuffer& buffer, Sink& sink) const {
  if (!search.found()) {
    sink.fill(kUnavailableText);
    return {};
  }
  return readColumns(search.dataPart(buffer), sink);
}

std::vector<Result<std::string>> GeoDatabase::lookupCountries(
    std::span<const std::string_view> addresses) const {
  std::vector<Result<std::string>> results;
  results.reserve(addresses.size());
  if (!headerRead_ || !file_.holdsWholeFile()) {
    // Nothing to overlap: reads may go to the file, one lookup at a time.
    for (std::string_view address : addresses) results.push_back(lookupCountry(address));
    return results;
  }
  std::array<PendingSearch, kSearchGroupSize> group;
  for (std::size_t first = 0; first < addresses.size(); first += kSearchGroupSize) {
    const std::size_t count = std::min(kSearchGroupSize, addresses.size() - first);
    const std::span<PendingSearch> pending =
        startSearches(addresses.subspan(first, count), group, results);
    runSearches(pending, results);
    finishSearches(pending, results);
  }
  return results;
}

// Appends a result for each address: the invalid-address text, or a place
// for what its search, added to group, will give.
std::span<GeoDatabase::PendingSearch> GeoDatabase::startSearches(
    std::span<const std::string_view> addresses, std::span<PendingSearch> group,
    std::vector<Result<std::string>>& results) const {
  std::size_t started = 0;
  for (std::string_view address : addresses) {
    const std::optional<AddressNumber> number = classifyAddress(address);
    if (!number) {
      results.emplace_back(std::string(kInvalidAddressText));
      continue;
    }
    PendingSearch& each = group[started++];
    each.index = results.size();
    each.search.emplace(table(number->family), number->number);
    each.failed = false;
    results.emplace_back();
  }
  return group.first(started);
}

// The searches take turns: each round fetches ahead what every search reads
// next, then feeds each search its bytes, so that their waits for memory
// overlap.
void GeoDatabase::runSearches(std::span<PendingSearch> pending,
                              std::vector<Result<std::string>>& results) const {
  for (bool searching = true; searching;) {
    searching = false;
    for (const PendingSearch& each : pending) {
      if (!each.failed && each.search->next()) prefetchAtPosition(each.search->next()->position);
    }
    for (PendingSearch& each : pending) {
      if (each.failed || !each.search->next()) continue;
      if (Status read = readNext(*each.search, each.buffer); !read) {
        results[each.index] = std::unexpected(read.error());
        each.failed = true;
        continue;
      }
      searching = searching || each.search->next().has_value();
    }
  }
}

void GeoDatabase::finishSearches(std::span<const PendingSearch> pending,
                                 std::vector<Result<std::string>>& results) const {
  for (const PendingSearch& each : pending) {
    if (each.failed) continue;
    CountrySink sink;
    if (Status read = readFound(*each.search, each.buffer, sink); !read) {
      results[each.index] = std::unexpected(read.error());
    } else {
      results[each.index] = std::move(sink.countryShort);
    }
  }
}

template <typename Sink>
Status GeoDatabase::readColumns(std::span<const char> dataPart, Sink& sink) const {
  std::array<char, 255> first;
  std::array<char, 255> second;
  for (std::size_t kind = 0; kind < kGeoColumnKinds; ++kind) {
    const auto column = static_cast<GeoColumn>(kind);
    const int offset = columnOffsets_[kind];
    if (offset < 0) {
      sink.absent(column);
      continue;
    }
    const std::uint32_t cell = littleEndian32(dataPart.data() + offset);
    if (column == GeoColumn::latitude || column == GeoColumn::longitude) {
      sink.number(column, std::bit_cast<float>(cell));
      continue;
    }
    const Result<std::string_view> text = readString(cell, first);
    if (!text) return std::unexpected(text.error());
    if (column == GeoColumn::country) {
      // The long name follows a two-letter short code and its length byte.
      const Result<std::string_view> longName = readString(std::uint64_t{cell} + 3, second);
      if (!longName) return std::unexpected(longName.error());
      sink.country(*text, *longName);
    } else if (column == GeoColumn::elevation) {
      sink.number(column, parseElevation(*text));
    } else {
      sink.text(column, *text);
    }
  }
  return {};
}

void GeoDatabase::prefetchAtPosition(std::uint64_t position) const {
  if (position != 0) file_.prefetch(position - 1);
}

Status GeoDatabase::readAtPosition(std::uint64_t position, std::span<char> buffer) const {
  if (position == 0) {
    return std::unexpected(Error("read " + file_.path() + ": position 0 lies before the file"));
  }
  return file_.Read(position - 1, buffer);
}

Result<std::string_view> GeoDatabase::readString(std::uint64_t reference,
                                                 std::span<char, 255> buffer) const {
  char length = 0;
  if (Status read = file_.Read(reference, {&length, 1}); !read) {
    return std::unexpected(read.error());
  }
  const std::span<char> text = buffer.first(static_cast<unsigned char>(length));
  if (!text.empty()) {
    if (Status read = file_.Read(reference + 1, text); !read) return std::unexpected(read.error());
  }
  return std::string_view(text.data(), text.size());
}

Status GeoDatabase::readHeader() {
  std::array<std::uint8_t*, 5> bytes = {&header_.type, &header_.columnCount, &header_.year,
                                        &header_.month, &header_.day};
  std::uint64_t position = 1;
  for (std::uint8_t* field : bytes) {
    char byte = 0;
    if (Status read = readAtPosition(position++, {&byte, 1}); !read) return read;
    *field = static_cast<std::uint8_t>(byte);
  }
  std::array<std::uint32_t*, 6> words = {&header_.ipv4Count,         &header_.ipv4Position,
                                         &header_.ipv6Count,         &header_.ipv6Position,
                                         &header_.ipv4IndexPosition, &header_.ipv6IndexPosition};
  for (std::uint32_t* field : words) {
    std::array<char, 4> word;
    if (Status read = readAtPosition(position, word); !read) return read;
    *field = littleEndian32(word.data());
    position += word.size();
  }
  return {};
}

Status GeoDatabase::useHeader() {
  const int type = header_.type;
  const int columnCount = header_.columnCount;
  if (type > kHighestDatabaseType) {
    return std::unexpected(Error("unsupported database type " + std::to_string(type)));
  }
  if (columnCount < highestColumn(type) || columnCount > kHighestColumnCount) {
    return std::unexpected(Error("invalid column count " + std::to_string(columnCount) +
                                 " for database type " + std::to_string(type)));
  }
  ipv4RowSize_ = ipv4RowSize(header_.columnCount);
  ipv6RowSize_ = ipv6RowSize(header_.columnCount);
  columnOffsets_.fill(-1);
  const std::span<const GeoColumn> columns = databaseColumns(type);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columnOffsets_[static_cast<std::size_t>(columns[i])] = static_cast<std::int16_t>(4 * i);
  }
  return {};
}

void GeoDatabase::checkTableOrder() {
  orderedRows_.fill(0);
  if (!file_.holdsWholeFile()) return;
  const std::span<const char> file = file_.wholeFile();
  for (AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
    const Table rows = table(family);
    if (rows.position == 0) continue;
    const std::uint64_t first = rows.position - 1;
    const auto lowerBound = [&](std::uint64_t row) {
      return littleEndian(file.subspan(first + row * rows.rowSize, rows.rangeWidth));
    };
    // A search reads at most the rows up to the row count itself, and the
    // range column of the row after the last one it reads.
    const std::uint64_t enough = std::uint64_t{rows.count} + 1;
    std::uint64_t ordered = 0;
    while (ordered < enough &&
           first + (ordered + 1) * rows.rowSize + rows.rangeWidth <= file.size() &&
           lowerBound(ordered) <= lowerBound(ordered + 1)) {
      ++ordered;
    }
    orderedRows_[family == AddressFamily::ipv4 ? 0 : 1] = ordered;
  }
}

Status GeoDatabase::readFailure() const {
  const std::lock_guard lock(mutex_);
  if (!file_.systemFailure()) return {};
  return std::unexpected(wrapError(*file_.systemFailure(), "error reading IP2Location database"));
}

GeoDatabase::OrderedRows GeoDatabase::orderedRows(AddressFamily family) const {
  const std::uint64_t count = orderedRows_[family == AddressFamily::ipv4 ? 0 : 1];
  if (count == 0) return {};
  const Table rows = table(family);
  const std::span<const char> file = file_.wholeFile();
  OrderedRows ordered{file.data() + (rows.position - 1), count, nullptr};
  if (rows.indexPosition != 0 && rows.indexPosition - 1 <= file.size() &&
      file.size() - (rows.indexPosition - 1) >= kIndexBytes) {
    ordered.index = file.data() + (rows.indexPosition - 1);
  }
  return ordered;
}

Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(const std::string& path) {
  Result<std::unique_ptr<GeoDatabase>> database =
      OpenGeoDatabase(path, BlockCache::kDefaultBlockCount);
  // A MaxMind DB file keeps its metadata at the end: one cut short has
  // lost it and reads as a broken BIN file.
  if (!database && path.ends_with(".mmdb") && maxMindMarkerOf(path) == MaxMindMarker::absent) {
    return std::unexpected(wrapError(
        database.error(), path + ": no MaxMind DB metadata at its end (cut short?), and as BIN"));
  }
  return database;
}

Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(const std::string& path,
                                                     std::size_t cacheBlocks) {
  if (maxMindMarkerOf(path) == MaxMindMarker::found) return OpenMaxMindDatabase(path);
  Result<PositionalFile> file = PositionalFile::open(path);
  if (!file) return std::unexpected(file.error());
  return OpenGeoDatabase(std::move(*file), cacheBlocks);
}

Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(PositionalFile file, std::size_t cacheBlocks) {
  std::unique_ptr<GeoDatabase> database(new GeoDatabase());
  database->file_ = BlockCache(std::move(file), cacheBlocks);
  // A failure below closes the file with the database.
  if (Status read = database->readHeader(); !read) return std::unexpected(read.error());
  if (Status usable = database->useHeader(); !usable) {
    return std::unexpected(explainRefusal(database->file_, usable.error()));
  }
  if (Status whole = checkNotTruncated(database->header_, database->file_); !whole) {
    return std::unexpected(explainRefusal(database->file_, whole.error()));
  }
  if (Status loaded = database->file_.loadWholeFile(); !loaded) {
    return std::unexpected(loaded.error());
  }
  database->headerRead_ = true;
  database->checkTableOrder();
  return database;
}

}  // namespace geotally
