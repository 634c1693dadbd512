#include "bench/data/maxmind_writer.h"

#include <map>

namespace geotally::benchdata {

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::uint64_t kDataSeparator = 16;

enum Type : int { pointer = 1, utf8 = 2, uint16 = 5, uint32 = 6, map = 7, uint64 = 9, array = 11 };

void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
}

// The control byte(s) of a field: type and size, extended types in a byte
// of their own.
void appendControl(std::string& out, int type, std::size_t size) {
  const int typeBits = type <= 7 ? type : 0;
  int sizeBits = static_cast<int>(size);
  std::string extra;
  if (size >= 65821) {
    sizeBits = 31;
    appendBigEndian(extra, size - 65821, 3);
  } else if (size >= 285) {
    sizeBits = 30;
    appendBigEndian(extra, size - 285, 2);
  } else if (size >= 29) {
    sizeBits = 29;
    appendBigEndian(extra, size - 29, 1);
  }
  out += static_cast<char>(typeBits << 5 | sizeBits);
  if (type > 7) out += static_cast<char>(type - 7);
  out += extra;
}

void appendUnsigned(std::string& out, int type, std::uint64_t value) {
  int bytes = 0;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  appendControl(out, type, static_cast<std::size_t>(bytes));
  appendBigEndian(out, value, bytes);
}

void appendText(std::string& out, const std::string& text) {
  appendControl(out, utf8, text.size());
  out += text;
}

void appendPointer(std::string& out, std::uint64_t target) {
  if (target < 2048) {
    out += static_cast<char>(0x20 | (target >> 8));
    appendBigEndian(out, target, 1);
  } else if (target < 2048 + 524288) {
    const std::uint64_t value = target - 2048;
    out += static_cast<char>(0x28 | (value >> 16));
    appendBigEndian(out, value, 2);
  } else if (target < 526336 + 134217728) {
    const std::uint64_t value = target - 526336;
    out += static_cast<char>(0x30 | (value >> 24));
    appendBigEndian(out, value, 3);
  } else {
    out += static_cast<char>(0x38);
    appendBigEndian(out, target, 4);
  }
}

// The data section, each distinct record once; a key seen before becomes a
// pointer to its first copy.
class DataSection {
 public:
  std::uint64_t add(const MmdbValue& record) {
    std::string scratch;
    appendValue(scratch, record, /*keysByPointer=*/false);
    if (const auto found = records_.find(scratch); found != records_.end()) return found->second;
    const std::uint64_t offset = bytes_.size();
    appendValue(bytes_, record, /*keysByPointer=*/true);
    records_.emplace(std::move(scratch), offset);
    return offset;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void appendValue(std::string& out, const MmdbValue& value, bool keysByPointer) {
    if (value.kind == MmdbValue::text) return appendText(out, value.string);
    if (value.kind == MmdbValue::number) return appendUnsigned(out, uint32, value.unsignedNumber);
    appendControl(out, map, value.entries.size());
    for (const auto& [key, entry] : value.entries) {
      const auto seen = keys_.find(key);
      if (keysByPointer && seen != keys_.end()) {
        appendPointer(out, seen->second);
      } else {
        if (keysByPointer) keys_.emplace(key, out.size());
        appendText(out, key);
      }
      appendValue(out, entry, keysByPointer);
    }
  }

  std::string bytes_;
  std::map<std::string, std::uint64_t> records_;
  std::map<std::string, std::uint64_t> keys_;
};

// A binary trie of the networks; child records are node numbers, or the
// markers below.
class Trie {
 public:
  static constexpr std::int64_t kEmpty = -1;
  // Data records are -2 - (offset in the data section).
  static std::int64_t dataRecord(std::uint64_t offset) {
    return -2 - static_cast<std::int64_t>(offset);
  }

  explicit Trie(int bits) : bits_(bits) { nodes_.push_back({kEmpty, kEmpty}); }

  // The child record at the end of the first `prefix` bits of `address`,
  // made a node wherever the path needs one: a leaf on the way is split
  // into two of the same.
  std::int64_t& slot(Uint128 address, int prefix) {
    std::size_t node = 0;
    for (int depth = 0;; ++depth) {
      const int bit = static_cast<int>(address >> (bits_ - 1 - depth) & 1);
      if (depth + 1 == prefix) return nodes_[node][bit];
      std::int64_t child = nodes_[node][bit];
      if (child < 0) {
        nodes_.push_back({child, child});
        child = static_cast<std::int64_t>(nodes_.size() - 1);
        nodes_[node][bit] = child;
      }
      node = static_cast<std::size_t>(child);
    }
  }
  // The node at the end of the path, made if need be.
  std::int64_t nodeAt(Uint128 address, int prefix) {
    std::int64_t& child = slot(address, prefix);
    if (child < 0) {
      const std::int64_t leaf = child;
      nodes_.push_back({leaf, leaf});
      // slot's reference may dangle once nodes_ grows.
      slot(address, prefix) = static_cast<std::int64_t>(nodes_.size() - 1);
    }
    return slot(address, prefix);
  }

  const std::vector<std::array<std::int64_t, 2>>& nodes() const { return nodes_; }

 private:
  int bits_;
  std::vector<std::array<std::int64_t, 2>> nodes_;
};

void appendNode(std::string& out, std::uint64_t left, std::uint64_t right, int recordSize) {
  if (recordSize == 24) {
    appendBigEndian(out, left, 3);
    appendBigEndian(out, right, 3);
  } else if (recordSize == 28) {
    appendBigEndian(out, left & 0xffffff, 3);
    out += static_cast<char>((left >> 24 & 0xf) << 4 | (right >> 24 & 0xf));
    appendBigEndian(out, right & 0xffffff, 3);
  } else {
    appendBigEndian(out, left, 4);
    appendBigEndian(out, right, 4);
  }
}

std::string metadataOf(const MmdbFile& file, std::uint32_t nodeCount) {
  std::string out(kMetadataMarker);
  appendControl(out, map, 9);
  appendText(out, "binary_format_major_version");
  appendUnsigned(out, uint16, 2);
  appendText(out, "binary_format_minor_version");
  appendUnsigned(out, uint16, 0);
  appendText(out, "build_epoch");
  appendUnsigned(out, uint64, file.buildEpoch);
  appendText(out, "database_type");
  appendText(out, file.databaseType);
  appendText(out, "description");
  appendControl(out, map, 1);
  appendText(out, "en");
  appendText(out, file.description);
  appendText(out, "ip_version");
  appendUnsigned(out, uint16, static_cast<std::uint64_t>(file.ipVersion));
  appendText(out, "languages");
  appendControl(out, array, 1);
  appendText(out, "en");
  appendText(out, "node_count");
  appendUnsigned(out, uint32, file.statedNodeCount.value_or(nodeCount));
  appendText(out, "record_size");
  appendUnsigned(out, uint16,
                 static_cast<std::uint64_t>(file.statedRecordSize.value_or(file.recordSize)));
  return out;
}

void addIpv4Aliases(Trie& trie) {
  const auto ipv4Root = trie.nodeAt(0, 96);
  trie.slot(Uint128{0xffff} << 32, 96) = ipv4Root;
  trie.slot(Uint128{0x2002} << 112, 16) = ipv4Root;
  trie.slot(Uint128{0x20010000} << 96, 32) = ipv4Root;
}

}  // namespace

MmdbValue MmdbValue::ofText(std::string value) {
  MmdbValue made;
  made.kind = text;
  made.string = std::move(value);
  return made;
}

MmdbValue MmdbValue::ofNumber(std::uint32_t value) {
  MmdbValue made;
  made.kind = number;
  made.unsignedNumber = value;
  return made;
}

MmdbValue MmdbValue::ofMap(std::vector<std::pair<std::string, MmdbValue>> entries) {
  MmdbValue made;
  made.kind = map;
  made.entries = std::move(entries);
  return made;
}

MmdbValue countryRecord(const std::string& code) {
  std::uint32_t id = 0;
  for (const char c : code) id = id * 131 + static_cast<unsigned char>(c);
  return MmdbValue::ofMap({{"country", MmdbValue::ofMap({{"geoname_id", MmdbValue::ofNumber(id)},
                                                         {"iso_code", MmdbValue::ofText(code)}})}});
}

std::vector<std::pair<Uint128, int>> networksOf(Uint128 first, Uint128 last, int bits) {
  std::vector<std::pair<Uint128, int>> networks;
  for (;;) {
    // The widest network that starts at first and ends by last.
    int size = 0;  // log2 of its address count
    while (size < bits && (first >> size & 1) == 0 && first + ((Uint128{2} << size) - 1) <= last &&
           first + ((Uint128{2} << size) - 1) >= first) {
      ++size;
    }
    networks.emplace_back(first, bits - size);
    const Uint128 end = size == 128 ? ~Uint128{0} : first + ((Uint128{1} << size) - 1);
    if (end >= last) return networks;
    first = end + 1;
  }
}

std::string encodeMmdb(const MmdbFile& file) {
  const int bits = file.ipVersion == 4 ? 32 : 128;
  Trie trie(bits);
  DataSection data;
  for (const MmdbNetwork& network : file.networks) {
    const std::int64_t record = Trie::dataRecord(data.add(network.record));
    if (network.prefix > 0) {
      trie.slot(network.address, network.prefix) = record;
      continue;
    }
    // The whole tree: both halves.
    trie.slot(0, 1) = record;
    trie.slot(Uint128{1} << (bits - 1), 1) = record;
  }
  if (file.ipVersion == 6 && file.ipv4Aliases) addIpv4Aliases(trie);

  const auto nodeCount = static_cast<std::uint64_t>(trie.nodes().size());
  std::vector<std::array<std::uint64_t, 2>> records;
  for (const auto& node : trie.nodes()) {
    std::array<std::uint64_t, 2> pair{};
    for (int side = 0; side < 2; ++side) {
      const std::int64_t child = node[side];
      pair[side] = child >= 0 ? static_cast<std::uint64_t>(child)
                   : child == Trie::kEmpty
                       ? nodeCount
                       : nodeCount + kDataSeparator + static_cast<std::uint64_t>(-2 - child);
    }
    records.push_back(pair);
  }
  if (file.adjustTree) file.adjustTree(records, nodeCount + kDataSeparator);

  std::string out;
  for (const auto& [left, right] : records) appendNode(out, left, right, file.recordSize);
  out.append(kDataSeparator, '\0');
  out += data.bytes();
  out += metadataOf(file, static_cast<std::uint32_t>(nodeCount));
  return out;
}

}  // namespace geotally::benchdata
