#include "geodb/maxmind_ranges.h"

#include <maxminddb.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "geodb/positional_file.h"
#include "support/direct_mapped_cache.h"

namespace geotally {

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
// The metadata, marker included, lies in the last 128 KiB of the file.
constexpr std::size_t kMetadataReach = 128 * 1024;
// Between the search tree and the data section.
constexpr std::uint64_t kDataSeparator = 16;
// Longest country key a database row can hold.
constexpr std::size_t kLongestKey = 255;

struct MmdbCloser {
  void operator()(MMDB_s* db) const {
    MMDB_close(db);
    delete db;
  }
};
using OpenMmdb = std::unique_ptr<MMDB_s, MmdbCloser>;

Result<OpenMmdb> openMmdb(const std::string& path) {
  auto db = std::make_unique<MMDB_s>();
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, db.get());
  if (status != MMDB_SUCCESS) {
    // MMDB_open has nothing to close when it fails.
    return std::unexpected(Error(std::string(MMDB_strerror(status))));
  }
  return OpenMmdb(db.release());
}

std::string describe(const MMDB_metadata_s& metadata) {
  const auto& descriptions = metadata.description;
  for (std::size_t i = 0; i < descriptions.count; ++i) {
    const MMDB_description_s* each = descriptions.descriptions[i];
    if (each->language != nullptr && std::string_view(each->language) == "en") {
      return each->description != nullptr ? each->description : "";
    }
  }
  if (descriptions.count == 0 || descriptions.descriptions[0]->description == nullptr) return "";
  return descriptions.descriptions[0]->description;
}

// A record of the search tree: another node, nothing, or data.
struct Record {
  enum Kind { node, empty, data, bad } kind;  // bad: a data pointer outside the data section
  std::uint32_t value;  // the node's number, or the data's offset in the data section
};

// Country numbers of the file's data records, each record decoded once.
class RecordCountries {
 public:
  explicit RecordCountries(MMDB_s& db) : db_(db) {
    countries_.emplace_back(kNoCountryText);
    ids_.emplace(std::string(kNoCountryText), 0);
  }

  // Most leaves share their record with a recent one: the cache in front
  // of the map answers them at the cost of a compare.
  Result<std::uint32_t> of(std::uint32_t offset) {
    Cached& cached = recent_.slotFor(offset);
    if (cached.offset == offset) return cached.country;
    std::uint32_t country = 0;
    if (const auto found = byOffset_.find(offset); found != byOffset_.end()) {
      country = found->second;
    } else {
      const Result<std::uint32_t> decoded = decode(offset);
      if (!decoded) return decoded;
      country = *decoded;
      byOffset_.emplace(offset, country);
    }
    cached = {offset, country};
    return country;
  }

  std::vector<std::string> take() { return std::move(countries_); }

 private:
  Result<std::uint32_t> decode(std::uint32_t offset) {
    MMDB_entry_s entry{&db_, offset};
    MMDB_entry_data_s data{};
    const std::array<const char*, 1> self = {nullptr};
    if (const int status = MMDB_aget_value(&entry, &data, self.data()); status != MMDB_SUCCESS) {
      return std::unexpected(recordError(offset, MMDB_strerror(status)));
    }
    if (!data.has_data || data.type != MMDB_DATA_TYPE_MAP) {
      return std::unexpected(recordError(offset, "not a map"));
    }
    static constexpr std::array<std::array<const char*, 3>, 3> kKeyPaths = {{
        {"country", "iso_code", nullptr},
        {"registered_country", "iso_code", nullptr},
        {"country_code", nullptr, nullptr},
    }};
    for (const auto& path : kKeyPaths) {
      const Result<std::string_view> key = textAt(entry, path.data(), offset);
      if (!key) return std::unexpected(key.error());
      if (!key->empty()) return idOf(*key);
    }
    return 0;
  }

  // The text at path, or "" where there is none. A value of another type
  // counts as none: some files keep numbers or maps under such names.
  Result<std::string_view> textAt(MMDB_entry_s& entry, const char* const* path,
                                  std::uint32_t offset) {
    MMDB_entry_data_s data{};
    const int status = MMDB_aget_value(&entry, &data, path);
    if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR) return std::string_view();
    if (status != MMDB_SUCCESS) return std::unexpected(recordError(offset, MMDB_strerror(status)));
    if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::string_view();
    const std::string_view text(data.utf8_string, data.data_size);
    if (text.size() > kLongestKey) {
      return std::unexpected(recordError(offset, "country code longer than 255 bytes"));
    }
    return text;
  }

  std::uint32_t idOf(std::string_view key) {
    const auto [at, added] =
        ids_.emplace(std::string(key), static_cast<std::uint32_t>(countries_.size()));
    if (added) countries_.emplace_back(key);
    return at->second;
  }

  static Error recordError(std::uint32_t offset, std::string_view cause) {
    return Error("data record at offset " + std::to_string(offset) + ": " + std::string(cause));
  }

  MMDB_s& db_;
  std::vector<std::string> countries_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::unordered_map<std::uint32_t, std::uint32_t> byOffset_;
  struct Cached {
    std::uint32_t offset = ~std::uint32_t{0};
    std::uint32_t country = 0;
  };
  DirectMappedCache<Cached, 10> recent_;
};

// Prefixes that lookups take to the IPv4 ranges, so that the IPv6 ranges
// need not hold them: the IPv4-mapped ::ffff:0:0/96, 6to4 2002::/16 and
// Teredo 2001::/32.
struct Prefix {
  int length;
  Uint128 bits;
};
constexpr std::array<Prefix, 3> kIpv4Aliases = {{
    {96, 0xffff},
    {16, 0x2002},
    {32, 0x20010000},
}};

// The tree's leaves, in address order, as ranges handed to a sink.
class TreeWalk {
 public:
  TreeWalk(MMDB_s& db, RecordCountries& countries, CountryRangeSink& sink)
      : db_(db), countries_(countries), sink_(sink) {}

  enum class Splice { none, ipv4Space };
  // The ranges under `root`, a subtree of `bits` levels, as the family's.
  // With Splice::ipv4Space (the IPv6 walk of an IPv6 file) the subtree at
  // ::/96 is not walked again, since the IPv4 ranges hold it, and the
  // aliases of the IPv4 space are "-".
  Status walk(Record root, int bits, AddressFamily family, Splice splice) {
    family_ = family;
    last_ = kNoCountry;
    // Depth first, left before right: each level keeps its right branch
    // for later, so the stack holds at most one entry per level.
    std::array<Pending, 129> stack;
    std::size_t pending = 0;
    stack[pending++] = {root, 0, 0};
    std::uint64_t visits = 0;
    while (pending > 0) {
      Pending at = stack[--pending];
      for (;;) {
        if (splice == Splice::ipv4Space && mayBeAlias(at.depth) && spliced(at, bits)) break;
        if (at.record.kind != Record::node) {
          // Neighbouring leaves mostly share their record: a compare
          // answers them.
          if (at.record.kind != lastLeaf_.kind || at.record.value != lastLeaf_.value) {
            const Result<std::uint32_t> country = countryOf(at.record);
            if (!country) return std::unexpected(country.error());
            lastLeaf_ = at.record;
            lastLeafCountry_ = *country;
          }
          emit(at.depth == 0 ? Uint128{0} : at.prefix << (bits - at.depth), lastLeafCountry_);
          break;
        }
        if (at.depth == bits) return std::unexpected(nodeError(at.record.value, "the tree loops"));
        if (++visits > db_.metadata.node_count) {
          return std::unexpected(
              Error("search tree: more paths than nodes (branches shared or looping)"));
        }
        const Children children = read(at.record.value);
        if (children.bad()) return std::unexpected(badPointer(at.record.value));
        stack[pending++] = {children.right, at.depth + 1, at.prefix << 1 | 1};
        at = {children.left, at.depth + 1, at.prefix << 1};
      }
    }
    flush();
    if (family == AddressFamily::ipv4) lastIpv4_ = last_;
    return {};
  }

  // The record that the first `depth` zero bits lead to from the root.
  Result<Record> leftmost(int depth) {
    Record record{Record::node, 0};
    for (int level = 0; level < depth && record.kind == Record::node; ++level) {
      const Children children = read(record.value);
      if (children.bad()) return std::unexpected(badPointer(record.value));
      record = children.left;
    }
    return record;
  }

 private:
  struct Pending {
    Record record;
    int depth;
    Uint128 prefix;  // the first `depth` bits of the address, as a number
  };
  struct Children {
    Record left;
    Record right;
    bool bad() const { return left.kind == Record::bad || right.kind == Record::bad; }
  };
  static constexpr std::uint32_t kNoCountry = ~std::uint32_t{0};

  static bool mayBeAlias(int depth) { return depth == 16 || depth == 32 || depth == 96; }
  // In the IPv6 walk, adds what the IPv4 ranges stand for at `at`, if they
  // do: "-" for an alias of the IPv4 space, the IPv4 ranges at ::/96.
  bool spliced(const Pending& at, int bits) {
    if (isAlias(at)) {
      emit(at.prefix << (bits - at.depth), 0);
      return true;
    }
    if (at.depth != 96 || at.prefix != 0) return false;
    // ::/96 is the first subtree of the walk, so the IPv4 ranges start it.
    flush();
    sink_.repeatIpv4AsIpv6();
    last_ = lastIpv4_;
    return true;
  }
  static bool isAlias(const Pending& at) {
    return std::ranges::any_of(kIpv4Aliases, [&](const Prefix& alias) {
      return at.depth == alias.length && at.prefix == alias.bits;
    });
  }

  // Ranges go to the sink in batches, each range merged into the one before
  // when they share the country.
  void emit(Uint128 from, std::uint32_t country) {
    if (country == last_) return;
    last_ = country;
    batch_[batched_++] = {from, country};
    if (batched_ == batch_.size()) flush();
  }
  void flush() {
    if (batched_ > 0) sink_.add(family_, {batch_.data(), batched_});
    batched_ = 0;
  }

  Result<std::uint32_t> countryOf(Record record) {
    if (record.kind == Record::empty) return 0;
    return countries_.of(record.value);
  }

  // The node's two records, decoded here rather than by MMDB_read_node:
  // the walk reads every node, and the call costs more than the decoding.
  // checkTree made sure that the tree lies within the file.
  Children read(std::uint32_t node) const {
    const std::uint8_t* at = db_.file_content + std::uint64_t{node} * db_.full_record_byte_size;
    const auto bigEndian = [](const std::uint8_t* bytes, int count) {
      std::uint64_t value = 0;
      for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
      return value;
    };
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    switch (db_.metadata.record_size) {
      case 24:
        left = bigEndian(at, 3);
        right = bigEndian(at + 3, 3);
        break;
      case 28:
        left = static_cast<std::uint64_t>(at[3] >> 4) << 24 | bigEndian(at, 3);
        right = static_cast<std::uint64_t>(at[3] & 0x0fu) << 24 | bigEndian(at + 4, 3);
        break;
      default:
        left = bigEndian(at, 4);
        right = bigEndian(at + 4, 4);
    }
    return {recordOf(left), recordOf(right)};
  }

  Record recordOf(std::uint64_t value) const {
    const std::uint64_t nodes = db_.metadata.node_count;
    if (value < nodes) return {Record::node, static_cast<std::uint32_t>(value)};
    if (value == nodes) return {Record::empty, 0};
    const std::uint64_t offset = value - nodes - kDataSeparator;
    if (value < nodes + kDataSeparator || offset >= db_.data_section_size) return {Record::bad, 0};
    return {Record::data, static_cast<std::uint32_t>(offset)};
  }

  static Error nodeError(std::uint32_t node, std::string_view cause) {
    return Error("search tree node " + std::to_string(node) + ": " + std::string(cause));
  }
  static Error badPointer(std::uint32_t node) {
    return nodeError(node, "a data pointer lies outside the data section");
  }

  MMDB_s& db_;
  RecordCountries& countries_;
  CountryRangeSink& sink_;
  AddressFamily family_ = AddressFamily::ipv4;
  std::uint32_t last_ = kNoCountry;      // the country of the last range emitted
  std::uint32_t lastIpv4_ = kNoCountry;  // that of the last IPv4 range
  Record lastLeaf_{Record::bad, 0};      // the last leaf's record, and its country
  std::uint32_t lastLeafCountry_ = 0;
  std::array<CountryRange, 512> batch_;
  std::size_t batched_ = 0;
};

// The ranges gathered in MaxMindRanges.
class GatheredRanges final : public CountryRangeSink {
 public:
  explicit GatheredRanges(MaxMindRanges& ranges) : ranges_(ranges) {}
  void expect(std::uint64_t) override {}
  void add(AddressFamily family, std::span<const CountryRange> ranges) override {
    auto& into = family == AddressFamily::ipv4 ? ranges_.ipv4 : ranges_.ipv6;
    into.insert(into.end(), ranges.begin(), ranges.end());
  }
  void repeatIpv4AsIpv6() override {
    ranges_.ipv6.insert(ranges_.ipv6.end(), ranges_.ipv4.begin(), ranges_.ipv4.end());
  }

 private:
  MaxMindRanges& ranges_;
};

// What the walk relies on, whatever libmaxminddb checked at open.
Status checkTree(const MMDB_s& db) {
  const MMDB_metadata_s& metadata = db.metadata;
  const int size = metadata.record_size;
  if (size != 24 && size != 28 && size != 32) {
    return std::unexpected(Error("record size " + std::to_string(size) + " is not 24, 28 or 32"));
  }
  if (metadata.ip_version != 4 && metadata.ip_version != 6) {
    return std::unexpected(
        Error("IP version " + std::to_string(metadata.ip_version) + " is not 4 or 6"));
  }
  const std::uint64_t treeBytes = std::uint64_t{metadata.node_count} * db.full_record_byte_size;
  if (db.full_record_byte_size != size / 4 || metadata.node_count == 0 || db.file_size < 0 ||
      treeBytes + kDataSeparator > static_cast<std::uint64_t>(db.file_size)) {
    return std::unexpected(Error("the search tree of " + std::to_string(metadata.node_count) +
                                 " nodes does not fit in the file"));
  }
  return {};
}

Result<MaxMindCountries> walkTree(MMDB_s& db, CountryRangeSink& sink) {
  if (Status tree = checkTree(db); !tree) return std::unexpected(tree.error());
  const MMDB_metadata_s& metadata = db.metadata;
  MaxMindCountries walked;
  walked.origin = {metadata.database_type != nullptr ? metadata.database_type : "",
                   describe(metadata), metadata.build_epoch, metadata.ip_version};
  sink.expect(metadata.node_count);
  RecordCountries countries(db);
  TreeWalk walk(db, countries, sink);
  const bool ipv6File = metadata.ip_version == 6;
  const Result<Record> ipv4Root = walk.leftmost(ipv6File ? 96 : 0);
  if (!ipv4Root) return std::unexpected(ipv4Root.error());
  if (Status ipv4 = walk.walk(*ipv4Root, 32, AddressFamily::ipv4, TreeWalk::Splice::none); !ipv4) {
    return std::unexpected(ipv4.error());
  }
  if (ipv6File) {
    const Status ipv6 =
        walk.walk({Record::node, 0}, 128, AddressFamily::ipv6, TreeWalk::Splice::ipv4Space);
    if (!ipv6) return std::unexpected(ipv6.error());
  } else {
    const CountryRange unknown{0, 0};
    sink.add(AddressFamily::ipv6, {&unknown, 1});
  }
  walked.countries = countries.take();
  return walked;
}

}  // namespace

bool hasMaxMindMarker(std::string_view tail) {
  if (tail.size() > kMetadataReach) tail = tail.substr(tail.size() - kMetadataReach);
  return tail.find(kMetadataMarker) != std::string_view::npos;
}

MaxMindMarker maxMindMarkerOf(const std::string& path) {
  Result<PositionalFile> file = PositionalFile::open(path);
  if (!file) return MaxMindMarker::unreadable;
  const Result<std::uint64_t> size = file->size();
  if (!size) return MaxMindMarker::unreadable;
  const std::uint64_t length = std::min<std::uint64_t>(*size, kMetadataReach);
  std::string tail(length, '\0');
  const Result<std::size_t> got = file->readSome(*size - length, tail);
  if (!got) return MaxMindMarker::unreadable;
  tail.resize(*got);
  return hasMaxMindMarker(tail) ? MaxMindMarker::found : MaxMindMarker::absent;
}

Result<MaxMindCountries> walkMaxMindFile(const std::string& path, CountryRangeSink& sink) {
  Result<OpenMmdb> db = openMmdb(path);
  if (!db) return std::unexpected(db.error());
  return walkTree(**db, sink);
}

Result<MaxMindRanges> readMaxMindRanges(const std::string& path) {
  MaxMindRanges ranges;
  GatheredRanges gathered(ranges);
  Result<MaxMindCountries> walked = walkMaxMindFile(path, gathered);
  if (!walked) return std::unexpected(walked.error());
  ranges.countries = std::move(walked->countries);
  ranges.origin = std::move(walked->origin);
  return ranges;
}

}  // namespace geotally
