// Databases: arbitrary file bytes behind a header that is mostly valid, so
// that lookups get past the header and into the rows, the index and the
// strings. Every address is looked up four ways, which must give the same
// country or the same failure: LookupAll, lookupCountry one address at a
// time, lookupCountries for the whole list at once, and a CountryWalk per
// family, first in increasing order of the numbers and then in the input's
// order.
//
// The input: three control bytes, eight bytes that become the header's
// counts and positions, then the bytes of the file after its header.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/address.h"
#include "geodb/column_layout.h"
#include "geodb/country_walk.h"
#include "geodb/geo_database.h"
#include "geodb/geo_header.h"

namespace {

constexpr std::size_t kControlBytes = 11;
constexpr std::uint32_t kIndexBytes = 65536 * 8;

[[noreturn]] void fail(const char* what, std::string_view address) {
  std::fprintf(stderr, "%s for '%.*s'\n", what, static_cast<int>(address.size()), address.data());
  std::abort();
}

int memoryFile() {
  static const int fd = [] {
    const int made = memfd_create("database_fuzz", MFD_CLOEXEC);
    if (made < 0) fail("memfd_create failed", "");
    return made;
  }();
  return fd;
}

void writeAt(std::string_view bytes, std::uint64_t offset) {
  if (pwrite(memoryFile(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(bytes.size())) {
    fail("cannot write the memory file", "");
  }
}

void resizeFile(std::uint64_t size) {
  if (ftruncate(memoryFile(), static_cast<off_t>(size)) != 0)
    fail("cannot resize the memory file", "");
}

void put32(std::string& file, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
}

std::uint16_t take16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Reads the input's control bytes; see the file's first comment.
struct Shape {
  std::uint8_t type;
  std::uint8_t columnCount;
  std::size_t cacheBlocks;
  bool ipv4Index;
  bool ipv6Index;
  bool tablesMayOverrun;  // counts taken as they stand, not fitted to the file
  std::uint16_t counts[2];
  std::uint16_t positions[2];
};

Shape shapeOf(const std::uint8_t* control) {
  static constexpr std::array<std::size_t, 5> cacheChoices = {0, 1, 2, 8, 256};
  Shape shape{};
  shape.type = static_cast<std::uint8_t>(control[0] % (geotally::kHighestDatabaseType + 1));
  // Now and then a column count that the type cannot have, to be refused.
  shape.columnCount =
      control[1] >= 0xf0
          ? control[1] & 0x3f
          : static_cast<std::uint8_t>(geotally::highestColumn(shape.type) + control[1] % 4);
  shape.cacheBlocks = cacheChoices[(control[2] & 7) % cacheChoices.size()];
  shape.ipv4Index = control[2] & 0x08;
  shape.ipv6Index = control[2] & 0x10;
  shape.tablesMayOverrun = control[2] & 0x20;
  for (int family = 0; family < 2; ++family) {
    shape.counts[family] = take16(control + 3 + 4 * family);
    shape.positions[family] = take16(control + 5 + 4 * family);
  }
  return shape;
}

// The header and the body; the tables' counts fitted to the file unless the
// shape says otherwise.
std::string makeFile(const Shape& shape, std::string_view body, std::uint32_t (&counts)[2]) {
  std::string file(geotally::kGeoHeaderSize, '\0');
  file += body;
  const auto size = static_cast<std::uint32_t>(file.size());
  file[0] = static_cast<char>(shape.type);
  file[1] = static_cast<char>(shape.columnCount);
  const std::uint32_t rowSizes[2] = {geotally::ipv4RowSize(shape.columnCount),
                                     geotally::ipv6RowSize(shape.columnCount)};
  for (int family = 0; family < 2; ++family) {
    // Position 0, before the file, stands for a table the file lacks.
    const std::uint32_t position =
        shape.positions[family] == 0 ? 0 : 1 + (shape.positions[family] - 1u) % size;
    const std::uint32_t room =
        position == 0 || rowSizes[family] == 0 ? 0 : (size - (position - 1)) / rowSizes[family];
    // Row count + 1 rows are read: the last row's upper bound is the next one's lower.
    counts[family] =
        shape.tablesMayOverrun ? shape.counts[family] : shape.counts[family] % (room + 1);
    if (counts[family] > 0 && !shape.tablesMayOverrun) counts[family] -= 1;
    put32(file, 5 + 8 * family, counts[family]);
    put32(file, 9 + 8 * family, position);
  }
  return file;
}

// Writes the database file. An index lies after the body, at a 64 KiB
// boundary, and holds zeros (search row 0 only) except in the entries that
// the addresses looked up will read: writing all 65536 entries for every
// input would cost most of the run.
void writeDatabase(const Shape& shape, std::string_view body,
                   const std::vector<std::string>& addresses) {
  std::uint32_t counts[2];
  std::string file = makeFile(shape, body, counts);
  const std::uint64_t indexStart = (file.size() + 0xffff) & ~std::uint64_t{0xffff};
  const bool indexed[2] = {shape.ipv4Index, shape.ipv6Index};
  std::uint64_t indexes[2] = {0, 0};
  std::uint64_t end = file.size();
  for (int family = 0; family < 2; ++family) {
    if (!indexed[family]) continue;
    indexes[family] = indexStart + (family == 1 && indexed[0] ? kIndexBytes : 0);
    put32(file, 21 + 4 * family, static_cast<std::uint32_t>(indexes[family] + 1));
    end = indexes[family] + kIndexBytes;
  }
  resizeFile(0);
  writeAt(file, 0);
  resizeFile(end);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::optional<geotally::AddressNumber> address = geotally::classifyAddress(addresses[i]);
    if (!address) continue;
    const int family = address->family == geotally::AddressFamily::ipv4 ? 0 : 1;
    if (!indexed[family]) continue;
    const auto key = static_cast<std::uint32_t>(address->number >> (family == 0 ? 16 : 112));
    // Row numbers near the table's rows, from the body's bytes in turn.
    const std::uint32_t spread = counts[family] + 2;
    std::string entry(8, '\0');
    if (!body.empty()) {
      put32(entry, 0, static_cast<std::uint8_t>(body[(2 * i) % body.size()]) % spread);
      put32(entry, 4, static_cast<std::uint8_t>(body[(2 * i + 1) % body.size()]) % spread);
    }
    writeAt(entry, indexes[family] + 8 * std::uint64_t{key});
  }
}

std::string dottedQuad(std::uint32_t number) {
  return std::to_string(number >> 24) + '.' + std::to_string(number >> 16 & 0xff) + '.' +
         std::to_string(number >> 8 & 0xff) + '.' + std::to_string(number & 0xff);
}

std::string colonHex(const std::uint8_t* bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (int group = 0; group < 8; ++group) {
    if (group > 0) text += ':';
    for (int i = 0; i < 2; ++i) {
      text += hex[bytes[2 * group + i] >> 4];
      text += hex[bytes[2 * group + i] & 15];
    }
  }
  return text;
}

// Fixed addresses at the edges of both tables, of every mapped kind and
// invalid ones, and addresses taken from the body, so that the fuzzer can
// aim at the rows it writes.
std::vector<std::string> addressesFor(std::string_view body) {
  std::vector<std::string> addresses = {"0.0.0.0",
                                        "1.2.3.4",
                                        "255.255.255.255",
                                        "::",
                                        "::1",
                                        "::ffff:1.2.3.4",
                                        "2002:c000:204::1",
                                        "2001:0:4136:e378:8000:63bf:3fff:fdd2",
                                        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                        "2400:cb00::1",
                                        "-",
                                        "1.2.3",
                                        "1.2.3.4"};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  for (std::size_t at = 0; at + 16 <= body.size() && addresses.size() < 40; at += 24) {
    std::uint32_t number = 0;
    for (int i = 0; i < 4; ++i) number = number | std::uint32_t{bytes[at + i]} << (8 * i);
    addresses.push_back(dottedQuad(number));
    addresses.push_back(colonHex(bytes + at));
  }
  return addresses;
}

std::string outcome(const geotally::Result<std::string>& result) {
  return result ? "country " + *result : "error " + result.error().message();
}

// Walks each family's addresses, sorted and then as they come, comparing
// every answer with the one-at-a-time lookup.
void checkWalks(const geotally::GeoDatabase& database, const std::vector<std::string>& addresses) {
  for (const geotally::AddressFamily family :
       {geotally::AddressFamily::ipv4, geotally::AddressFamily::ipv6}) {
    std::vector<std::pair<geotally::Uint128, std::size_t>> numbers;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::optional<geotally::AddressNumber> address =
          geotally::classifyAddress(addresses[i]);
      if (address && address->family == family) numbers.emplace_back(address->number, i);
    }
    std::vector<std::pair<geotally::Uint128, std::size_t>> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    geotally::CountryWalk walk(database, family);
    for (const auto* order : {&sorted, &numbers}) {
      for (const auto& [number, i] : *order) {
        const std::string walked = outcome(walk.countryOf(number));
        if (walked != outcome(database.lookupCountry(addresses[i]))) {
          fail("CountryWalk differs from lookupCountry", addresses[i]);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  const Shape shape = shapeOf(data);
  const std::string_view body(reinterpret_cast<const char*>(data) + kControlBytes,
                              size - kControlBytes);
  const std::vector<std::string> addresses = addressesFor(body);
  writeDatabase(shape, body, addresses);

  auto database =
      geotally::OpenGeoDatabase("/proc/self/fd/" + std::to_string(memoryFile()), shape.cacheBlocks);
  if (!database) return 0;

  const std::vector<std::string_view> views(addresses.begin(), addresses.end());
  const std::vector<geotally::Result<std::string>> batched = (*database)->lookupCountries(views);
  if (batched.size() != addresses.size()) fail("lookupCountries lost results", "");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string one = outcome((*database)->lookupCountry(addresses[i]));
    if (outcome(batched[i]) != one)
      fail("lookupCountries differs from lookupCountry", addresses[i]);
    geotally::Result<geotally::GeoRecord> all = (*database)->LookupAll(addresses[i]);
    const std::string full =
        all ? "country " + all->countryShort : "error " + all.error().message();
    if (full != one) fail("LookupAll differs from lookupCountry", addresses[i]);
  }
  checkWalks(**database, addresses);
  return 0;
}
