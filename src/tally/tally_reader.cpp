#include "tally/tally_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "support/file_io.h"
#include "support/system_error.h"
#include "support/unique_fd.h"
#include "tally/tally_format.h"

namespace geotally {

namespace format = tallyFormat;

// Where a tally's bytes come from: read at any offset, so that readers of
// several ranges of keys share one open file.
class TallyReader::Input {
 public:
  virtual ~Input() = default;
  // Fills buffer from offset on, as far as the input goes; gives how many
  // bytes it holds.
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const = 0;
  // As far as known when opened.
  virtual std::uint64_t size() const = 0;
};

namespace {

class FileInput : public TallyReader::Input {
 public:
  FileInput(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const override {
    const SystemResult got = readFullyAt(fd_.get(), offset, buffer, ::pread);
    if (!got) return std::unexpected(Error(systemErrorText(got.error())));
    return *got;
  }
  std::uint64_t size() const override { return size_; }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

class MemoryInput : public TallyReader::Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}

  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const override {
    const std::string_view rest = bytes_.substr(std::min<std::uint64_t>(offset, bytes_.size()));
    const std::size_t count = std::min(buffer.size(), rest.size());
    std::copy_n(rest.data(), count, buffer.data());
    return count;
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

// The header's bytes from an offset on, read a piece at a time: a list of
// many runs takes few reads.
class HeaderBytes {
 public:
  HeaderBytes(const TallyReader::Input& input, std::uint64_t offset)
      : input_(input), offset_(offset) {}

  // The next size bytes, at most kPiece, or fewer where the input ends.
  Result<std::string_view> take(std::size_t size) {
    if (end_ - at_ < size) {
      buffer_.erase(0, at_);
      end_ -= at_;
      at_ = 0;
      buffer_.resize(kPiece);
      Result<std::size_t> count =
          input_.readAt(offset_ + end_, std::span(buffer_.data() + end_, kPiece - end_));
      if (!count) return std::unexpected(count.error());
      end_ += *count;
    }
    const std::string_view taken(buffer_.data() + at_, std::min(size, end_ - at_));
    at_ += taken.size();
    offset_ += taken.size();
    return taken;
  }
  // Where the bytes not taken yet start.
  std::uint64_t offset() const { return offset_; }

  static constexpr std::size_t kPiece = 64 * 1024;

 private:
  const TallyReader::Input& input_;
  std::uint64_t offset_;  // of the first byte not taken
  std::string buffer_;
  std::size_t at_ = 0;   // the first byte not taken
  std::size_t end_ = 0;  // how much of buffer_ was read
};

constexpr std::size_t kInstantSize = 8 + 4;
// An entry of numbers takes at most a key and two counts, of at most 19,
// 10 and 10 bytes.
constexpr std::size_t kLongestNumberEntry = 19 + 10 + 10;
// The window a block of numbers is read through: a few reads a block, and
// little memory for each tally a merge holds open.
constexpr std::size_t kWindowSize = 8 * 1024;
// Magic, version, flags, start, end, lines read, counted, first, last and
// the version text's length.
constexpr std::size_t kHeaderFixedSize = 8 + 4 + 1 + 4 * kInstantSize + 8 + 8 + 1;

// Clears valid on a bad value but never sets it, so one flag gathers the outcome of several calls.
// An absent instant must still be stored as zeros, which leaves one way to write it. With present
// true a value comes back even when it is invalid, so the caller has to look at valid before using
// it.
std::optional<Instant> getInstant(const char* bytes, bool present, bool& valid) {
  const Instant value{static_cast<std::int64_t>(getFixed(bytes, 8)),
                      static_cast<std::int32_t>(getFixed(bytes + 8, 4))};
  if (!present) {
    valid = valid && value == Instant{};
    return std::nullopt;
  }
  // 999999999 is the largest that passes; the field is read as signed, so a set top bit shows up
  // as a negative number.
  valid = valid && value.nanoseconds >= 0 && value.nanoseconds < 1'000'000'000;
  return value;
}

// Nests to say where something went wrong: "block 3" around "entry 7" around the cause.
Error numbered(std::string_view what, std::uint64_t number, Error cause) {
  return wrapError(std::move(cause), std::string(what) + " " + std::to_string(number));
}

// The fields of the header after its version, up to the version text's
// length, into run; valid turns false for any the writer would not write.
void parseFixedFields(const char* field, TallyRun& run, bool& valid) {
  const auto flags = static_cast<std::uint8_t>(*field++);
  valid = valid &&
          (flags & ~(format::kHasEnd | format::kHasFirstCounted | format::kHasLastCounted)) == 0;
  run.start = *getInstant(field, true, valid);
  run.end = getInstant(field + kInstantSize, (flags & format::kHasEnd) != 0, valid);
  field += 2 * kInstantSize;
  run.linesRead = getFixed(field, 8);
  run.counted = getFixed(field + 8, 8);
  field += 16;
  run.firstCounted = getInstant(field, (flags & format::kHasFirstCounted) != 0, valid);
  run.lastCounted = getInstant(field + kInstantSize, (flags & format::kHasLastCounted) != 0, valid);
}

// A run of the header's list from its fixed part and its host.
LoggedRun parseLoggedRun(std::string_view fixed, std::string_view host, bool& valid) {
  LoggedRun run;
  std::copy_n(fixed.data(), run.id.size(), reinterpret_cast<char*>(run.id.data()));
  const char* field = fixed.data() + run.id.size();
  run.start = *getInstant(field, true, valid);
  const auto flags = static_cast<std::uint8_t>(field[kInstantSize]);
  valid = valid && (flags & ~format::kRunHasEnd) == 0;
  run.end = getInstant(field + kInstantSize + 1, (flags & format::kRunHasEnd) != 0, valid);
  run.host.assign(host);
  return run;
}

// The settings' flags and prefix into settings, and the counts of the
// ranges that follow; valid turns false for any the writer would not write.
void parseSettingsFields(std::string_view fixed, TallySettings& settings, std::uint64_t& v4,
                         std::uint64_t& v6, bool& valid) {
  const auto flags = static_cast<std::uint8_t>(fixed[0]);
  const auto prefix = static_cast<unsigned char>(fixed[1]);
  valid = valid && (flags & ~format::kCrawlersLeftOut) == 0 && prefix >= 1 && prefix <= 128;
  settings.crawlers =
      (flags & format::kCrawlersLeftOut) != 0 ? CrawlerSetting::leftOut : CrawlerSetting::kept;
  settings.ipv6Prefix = prefix;
  v4 = getFixed(fixed.data() + 2, 4);
  v6 = getFixed(fixed.data() + 6, 4);
}

// A range of a family from its bytes, added to ranges; valid turns false
// unless it lies past the one before, apart from it, as the writer keeps
// them.
void parseRange(std::string_view bytes, AddressFamily family, AddressRanges& ranges, bool& valid) {
  const std::size_t width = bytes.size() / 2;
  const auto value = [&](const char* at) {
    Uint128 number = getFixed(at, std::min<std::size_t>(width, 8));
    if (width == 16) number |= Uint128{getFixed(at + 8, 8)} << 64;
    return number;
  };
  const AddressRanges::Range range{value(bytes.data()), value(bytes.data() + width)};
  const std::vector<AddressRanges::Range>& before = ranges.of(family);
  valid = valid && range.first <= range.last &&
          (before.empty() ||
           (before.back().last != ~Uint128{0} && range.first > before.back().last + 1));
  if (valid) ranges.add(family, range);
}

// The list of runs of a header through take, whose bytes hold at most
// room more; cutShort tells a count that the file cannot hold.
template <typename Take, typename CutShort>
Status readRuns(Take& take, std::uint64_t room, const CutShort& cutShort,
                std::vector<LoggedRun>& runs, bool& valid) {
  Result<std::string_view> count = take(4);
  if (!count) return std::unexpected(count.error());
  const std::uint64_t claimed = getFixed(count->data(), 4);
  // Each run takes kRunFixedSize bytes at the least: a count the file
  // cannot hold is a header cut short, told before anything is kept.
  if (claimed > (room - std::min<std::uint64_t>(room, 4)) / format::kRunFixedSize) {
    return cutShort();
  }
  for (std::uint64_t r = 0; r < claimed; ++r) {
    Result<std::string_view> runFixed = take(format::kRunFixedSize);
    if (!runFixed) return std::unexpected(runFixed.error());
    const std::string fixedPart(*runFixed);
    Result<std::string_view> host = take(static_cast<unsigned char>(fixedPart.back()));
    if (!host) return std::unexpected(host.error());
    // Once one is wrong, the rest are read for the checksum alone, so
    // that a list of any claimed size keeps nothing more.
    if (!valid) continue;
    LoggedRun logged = parseLoggedRun(fixedPart, *host, valid);
    valid = valid && (runs.empty() || runs.back().id < logged.id);
    if (valid) runs.push_back(std::move(logged));
  }
  return {};
}

// The settings of a header through take, whose bytes hold at most room
// more; cutShort tells a count that the file cannot hold.
template <typename Take, typename CutShort>
Status readSettings(Take& take, std::uint64_t room, const CutShort& cutShort,
                    TallySettings& settings, bool& valid) {
  Result<std::string_view> fixed = take(format::kSettingsFixedSize);
  if (!fixed) return std::unexpected(fixed.error());
  std::uint64_t v4 = 0;
  std::uint64_t v6 = 0;
  parseSettingsFields(*fixed, settings, v4, v6, valid);
  // A count the file cannot hold is a header cut short, told before
  // anything is kept.
  if (v4 * 8 + v6 * 32 > room - std::min<std::uint64_t>(room, format::kSettingsFixedSize)) {
    return cutShort();
  }
  for (const auto& [family, count, size] : {std::tuple(AddressFamily::ipv4, v4, std::size_t{8}),
                                            std::tuple(AddressFamily::ipv6, v6, std::size_t{32})}) {
    for (std::uint64_t r = 0; r < count; ++r) {
      Result<std::string_view> range = take(size);
      if (!range) return std::unexpected(range.error());
      if (valid) parseRange(*range, family, settings.excluded, valid);
    }
  }
  return {};
}

// 128-bit FNV-1a, for an identity made from bytes.
class Fnv128 {
 public:
  void add(std::string_view bytes) {
    constexpr Uint128 prime = Uint128{1} << 88 | 0x13b;
    for (const char byte : bytes) state_ = (state_ ^ static_cast<unsigned char>(byte)) * prime;
  }
  LoggedRun::Id id() const {
    LoggedRun::Id id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(state_ >> 8 * i);
    return id;
  }

 private:
  Uint128 state_ = Uint128{0x6c62272e07bb0142} << 64 | 0x62b821756295c58d;
};

}  // namespace

TallyReader::TallyReader(std::shared_ptr<const Input> input, std::string name)
    : input_(std::move(input)), name_(std::move(name)) {}

// Defined here because destroying the unique_ptr needs the whole of Input, which only this file
// defines.
TallyReader::~TallyReader() = default;

Result<std::unique_ptr<TallyReader>> TallyReader::open(const std::string& path) {
  // Not blocking, so that a FIFO without a writer is refused rather than
  // waited on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(fileOperationError("open", path, errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(fileOperationError("read", path, errno));
  }
  if (S_ISDIR(status.st_mode)) return std::unexpected(fileOperationError("read", path, EISDIR));
  // A tally is read at any offset, by several ranges at once: a pipe or a
  // device will not do.
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(wrapError(Error("not a regular file"), "read " + path));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(fileOperationError("read", path, errno));
  }
  auto input =
      std::make_shared<FileInput>(std::move(fd), static_cast<std::uint64_t>(status.st_size));
  std::unique_ptr<TallyReader> reader(new TallyReader(std::move(input), path));
  if (Status header = reader->readHeader(); !header) return std::unexpected(header.error());
  return reader;
}

Result<std::unique_ptr<TallyReader>> TallyReader::fromBytes(std::string_view bytes,
                                                            const std::string& name) {
  std::unique_ptr<TallyReader> reader(new TallyReader(std::make_shared<MemoryInput>(bytes), name));
  if (Status header = reader->readHeader(); !header) return std::unexpected(header.error());
  return reader;
}

std::unique_ptr<TallyReader> TallyReader::another() const {
  std::unique_ptr<TallyReader> reader(new TallyReader(input_, name_));
  reader->run_ = run_;
  reader->entriesStart_ = reader->offset_ = entriesStart_;
  return reader;
}

Error TallyReader::failure(const Error& cause) const { return wrapError(cause, "read " + name_); }

Result<std::size_t> TallyReader::readOn(std::span<char> buffer) {
  Result<std::size_t> count = input_->readAt(offset_, buffer);
  if (count) offset_ += *count;
  return count;
}

std::uint64_t TallyReader::remaining() const {
  return offset_ < input_->size() ? input_->size() - offset_ : 0;
}

Status TallyReader::readExactly(std::span<char> buffer, std::string_view what) {
  Result<std::size_t> count = readOn(buffer);
  if (!count) return std::unexpected(failure(count.error()));
  if (*count < buffer.size()) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), what)));
  }
  return {};
}

Status TallyReader::readHeader() {
  std::string header(format::kMagic.size() + 4, '\0');
  Result<std::size_t> count = readOn(header);
  if (!count) return std::unexpected(failure(count.error()));
  if (*count == 0) return std::unexpected(failure(Error("empty file, not a tally")));
  const std::string_view start = std::string_view(header).substr(0, *count);
  if (!start.starts_with(format::kMagic.substr(0, std::min(start.size(), format::kMagic.size())))) {
    return std::unexpected(failure(Error("not a tally (no GEOTALLY at its start)")));
  }
  if (*count < header.size()) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), "header")));
  }
  const auto version = static_cast<std::uint32_t>(getFixed(header.data() + 8, 4));
  if (version > format::kVersion) {
    return std::unexpected(failure(Error("format version " + std::to_string(version) +
                                         " is newer than this program reads (" +
                                         std::to_string(format::kVersion) + ")")));
  }
  if (version < format::kFirstVersion) {
    return std::unexpected(failure(Error("unknown format version " + std::to_string(version))));
  }
  return readDescription(header, version);
}

Status TallyReader::readDescription(std::string_view start, std::uint32_t version) {
  HeaderBytes bytes(*input_, offset_);
  Crc32c crc;
  crc.add(start);
  // Version 1 has no runs: its identity is made from its own bytes.
  std::string seen(start);
  const auto take = [&](std::size_t size) -> Result<std::string_view> {
    Result<std::string_view> taken = bytes.take(size);
    if (!taken) return std::unexpected(failure(taken.error()));
    if (taken->size() < size) {
      return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), "header")));
    }
    crc.add(*taken);
    if (version == 1) seen.append(*taken);
    return taken;
  };
  // What the file holds past the bytes taken, and a count of more.
  const auto room = [&] { return input_->size() - std::min(input_->size(), bytes.offset()); };
  const auto cutShort = [&] {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), "header")));
  };
  Result<std::string_view> fixed = take(kHeaderFixedSize - start.size());
  if (!fixed) return std::unexpected(fixed.error());
  TallyRun run;
  bool valid = true;
  bool settingsValid = true;
  parseFixedFields(fixed->data(), run, valid);
  const auto textSize = static_cast<unsigned char>(fixed->back());
  Result<std::string_view> text = take(textSize);
  if (!text) return std::unexpected(text.error());
  run.version.assign(*text);
  if (version > 1) {
    if (Status read = readRuns(take, room(), cutShort, run.runs, valid); !read) return read;
  }
  if (version >= format::kFirstVersionWithSettings) {
    if (Status read = readSettings(take, room(), cutShort, run.settings, settingsValid); !read) {
      return read;
    }
  }
  const std::uint32_t computed = crc.value();
  Result<std::string_view> checksum = take(format::kChecksumSize);
  if (!checksum) return std::unexpected(checksum.error());
  if (computed != getFixed(checksum->data(), format::kChecksumSize)) {
    return std::unexpected(failure(Error("header: checksum mismatch")));
  }
  if (!valid) return std::unexpected(failure(Error("header: invalid run description")));
  if (!settingsValid) return std::unexpected(failure(Error("header: invalid settings")));
  entriesStart_ = offset_ = bytes.offset();
  if (version == 1) run.runs.push_back(firstVersionRun(seen, run));
  run_ = std::make_shared<const TallyRun>(std::move(run));
  return {};
}

LoggedRun TallyReader::firstVersionRun(std::string_view header, const TallyRun& run) const {
  // The header, the first block's head and checksum and the end record:
  // read again wherever this tally is, and all but alike for any two
  // tallies with different counts. What cannot be read is left out; the
  // reading of the blocks tells it.
  Fnv128 hash;
  hash.add(header);
  char head[format::kBlockHeadSize] = {};
  char checksum[format::kChecksumSize] = {};
  char end[format::kEndRecordSize] = {};
  if (input_->readAt(entriesStart_, head)) {
    const std::uint64_t payload = getFixed(head + 6, 4);
    static_cast<void>(input_->readAt(entriesStart_ + sizeof head + payload, checksum));
  }
  if (input_->size() >= entriesStart_ + sizeof end) {
    static_cast<void>(input_->readAt(input_->size() - sizeof end, end));
  }
  for (const auto& part :
       {std::string_view(head, sizeof head), std::string_view(checksum, sizeof checksum),
        std::string_view(end, sizeof end)}) {
    hash.add(part);
  }
  LoggedRun logged;
  logged.id = hash.id();
  logged.start = run.start;
  logged.end = run.end;
  return logged;
}

template <typename Visit>
void TallyReader::hopBlocks(Visit visit) {
  // A head, and room for the longest key after it.
  char bytes[format::kBlockHeadSize + 19];
  BlockHead head;
  head.offset = entriesStart_;
  while (true) {
    Result<std::size_t> count = input_->readAt(head.offset, bytes);
    if (!count || *count < format::kBlockHeadSize) return;
    const std::string_view read(bytes, *count);
    const auto section = static_cast<std::uint8_t>(read[1]);
    if (read[0] != static_cast<char>(format::kEntriesBlock) ||
        (section != static_cast<std::uint8_t>(TallySection::ipv4) &&
         section != static_cast<std::uint8_t>(TallySection::ipv6))) {
      return;
    }
    head.section = static_cast<TallySection>(section);
    head.size = getFixed(bytes + 6, 4);
    const std::uint64_t next =
        head.offset + format::kBlockHeadSize + head.size + format::kChecksumSize;
    std::size_t at = format::kBlockHeadSize;
    const unsigned bits = head.section == TallySection::ipv4 ? 32 : 128;
    if (next > input_->size() || !getVarint(read, at, head.firstNumber, bits)) return;
    ++head.number;
    head.entries = static_cast<std::uint32_t>(getFixed(bytes + 2, 4));
    if (!visit(head)) return;
    head.entriesBefore += head.entries;
    head.offset = next;
  }
}

// Made from heads whose checksums are not checked, and without the text blocks. The list is empty
// when the tally holds no address blocks or the heads cannot be read.
std::vector<BlockStart> TallyReader::blockStarts() {
  std::vector<BlockStart> starts;
  hopBlocks([&](const BlockHead& head) {
    starts.push_back({TallyEntry{head.section, head.firstNumber, {}, 0, 0}, head.entries});
    return true;
  });
  return starts;
}

void TallyReader::skipTo(const TallyEntry& key) { skipTo(skipPoints({&key, 1}).front()); }

std::vector<TallyReader::SkipPoint> TallyReader::skipPoints(std::span<const TallyEntry> keys) {
  // The last block whose first key is at most the key, and the one before.
  BlockHead start;
  BlockHead before;
  const auto point = [&] {
    if (start.number <= 1) return SkipPoint{};
    return SkipPoint{start.offset, start.number - 1, start.entriesBefore, before.section,
                     before.size >= format::kBlockTarget};
  };
  std::vector<SkipPoint> points;
  points.reserve(keys.size());
  hopBlocks([&](const BlockHead& head) {
    const TallyEntry first{head.section, head.firstNumber, {}, 0, 0};
    while (points.size() < keys.size() && compareKeys(first, keys[points.size()]) > 0) {
      points.push_back(point());
    }
    if (points.size() == keys.size()) return false;
    before = std::exchange(start, head);
    return true;
  });
  while (points.size() < keys.size()) points.push_back(point());
  return points;
}

void TallyReader::skipTo(const SkipPoint& point) {
  assert(entries_ == 0);
  if (point.offset == 0) return;
  offset_ = point.offset;
  blockNumber_ = point.blocksBefore;
  entries_ = point.entriesBefore;
  section_ = point.sectionBefore;
  lastBlockFull_ = point.fullBefore;
}

// Inlined into next, which calls it for nearly every entry.
[[gnu::always_inline]] inline bool TallyReader::nextNumberQuickly(TallyEntry& entry) {
  const std::uint32_t number = entryNumber_ + 1;
  if (failed_ || number == 1 || number >= blockEntries_ || section_ == TallySection::text ||
      windowStart_ + at_ >= format::kBlockTarget ||
      (windowEnd_ - at_ < kLongestNumberEntry && payloadRead_ < payloadSize_)) {
    return false;
  }
  const std::string_view payload(window_.data(), windowEnd_);
  std::size_t at = at_;
  Uint128 step;
  std::uint64_t requests;
  std::uint64_t bytes;
  if (section_ == TallySection::ipv4) {
    std::uint64_t narrow;
    if (!getVarint64(payload, at, narrow) || narrow == 0 ||
        narrow > std::numeric_limits<std::uint32_t>::max() - lastNumber_) {
      return false;
    }
    step = narrow;
  } else if (!getVarint(payload, at, step, 128) || step == 0 || step > ~Uint128{0} - lastNumber_) {
    return false;
  }
  if (!getVarint64(payload, at, requests) || !getVarint64(payload, at, bytes)) return false;
  lastNumber_ += step;
  entry.section = section_;
  entry.number = lastNumber_;
  entry.text = {};
  entry.requests = requests;
  entry.bytes = bytes;
  at_ = at;
  entryNumber_ = number;
  ++entries_;
  return true;
}

Result<bool> TallyReader::next(TallyEntry& entry) {
  if (nextNumberQuickly(entry)) return true;
  if (failed_) return std::unexpected(*failed_);
  if (ended_) return false;
  if (entryNumber_ == blockEntries_) {
    Result<bool> block = readBlock();
    if (!block) {
      failed_ = block.error();
      return std::unexpected(block.error());
    }
    if (!*block) {
      ended_ = true;
      return false;
    }
  }
  ++entryNumber_;
  if (Status filled = fill(kLongestNumberEntry); !filled) {
    failed_ = filled.error();
    return std::unexpected(*failed_);
  }
  if (Status decoded = decodeEntry(entry); !decoded) {
    failed_ = blockFault(numbered("entry", entryNumber_, decoded.error()));
    return std::unexpected(*failed_);
  }
  ++entries_;
  if (entryNumber_ == blockEntries_) {
    const bool bytesAfter = at_ != windowEnd_ || payloadRead_ != payloadSize_;
    if (Status checked = checkBlock(); !checked) {
      failed_ = checked.error();
      return std::unexpected(*failed_);
    }
    if (bytesAfter) {
      failed_ = failure(numbered("block", blockNumber_, Error("bytes after its last entry")));
      return std::unexpected(*failed_);
    }
  }
  return true;
}

Result<bool> TallyReader::readBlock() {
  const std::uint64_t number = blockNumber_ + 1;
  const std::string where = "block " + std::to_string(number);
  // The head of a block, or the start of the end record, read at once.
  char head[std::max(format::kBlockHeadSize, format::kEndRecordSize)];
  Result<std::size_t> count = readOn(std::span(head, format::kBlockHeadSize));
  if (!count) return std::unexpected(failure(count.error()));
  if (*count == 0) return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), where)));
  if (head[0] == static_cast<char>(format::kEndRecord)) {
    if (Status ended = readEnd(head, *count); !ended) return std::unexpected(ended.error());
    return false;
  }
  if (head[0] != static_cast<char>(format::kEntriesBlock)) {
    return std::unexpected(failure(numbered(
        "block", number,
        Error("unknown record kind " + std::to_string(static_cast<unsigned char>(head[0]))))));
  }
  if (*count < format::kBlockHeadSize) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), where)));
  }
  const std::uint64_t size = getFixed(head + 6, 4);
  if (size + format::kChecksumSize > remaining()) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), where)));
  }
  blockStart_ = offset_ - format::kBlockHeadSize;
  if (Status started = startBlock(std::string_view(head, format::kBlockHeadSize)); !started) {
    return std::unexpected(started.error());
  }
  return true;
}

Status TallyReader::readEnd(char* record, std::size_t count) {
  if (Status read = readExactly(std::span(record + count, format::kEndRecordSize - count), "end");
      !read) {
    return read;
  }
  const std::size_t checked = format::kEndRecordSize - format::kChecksumSize;
  if (crc32c(std::string_view(record, checked)) !=
      getFixed(record + checked, format::kChecksumSize)) {
    return std::unexpected(failure(Error("end: checksum mismatch")));
  }
  const std::uint64_t claimed = getFixed(record + 1, 8);
  const std::uint64_t blocks = getFixed(record + 9, 8);
  if (claimed != entries_ || blocks != blockNumber_) {
    return std::unexpected(
        failure(Error("end: claims " + std::to_string(claimed) + " entries in " +
                      std::to_string(blocks) + " blocks, the file holds " +
                      std::to_string(entries_) + " in " + std::to_string(blockNumber_))));
  }
  char extra;
  Result<std::size_t> more = readOn(std::span(&extra, 1));
  if (!more) return std::unexpected(failure(more.error()));
  if (*more != 0) return std::unexpected(failure(Error("bytes after the end record")));
  return {};
}

Status TallyReader::startBlock(std::string_view head) {
  const auto section = static_cast<std::uint8_t>(head[1]);
  const auto entryCount = static_cast<std::uint32_t>(getFixed(head.data() + 2, 4));
  const std::uint64_t size = getFixed(head.data() + 6, 4);
  ++blockNumber_;
  blockEntries_ = entryCount;
  entryNumber_ = 0;
  crc_ = Crc32c();
  crc_.add(head);
  payloadSize_ = size;
  payloadRead_ = 0;
  checksumRead_ = 0;
  windowStart_ = 0;
  at_ = windowEnd_ = 0;
  blockChecked_ = false;
  // A block of texts is read whole, and checked before its entries are:
  // its checksum first, through the window, so that nothing is allocated
  // for a size it claims before the file is seen to hold those bytes (a
  // sparse file holds any size). One of numbers is read a window at a
  // time, its checksum compared at its end.
  const bool texts = section == static_cast<std::uint8_t>(TallySection::text);
  if (texts) {
    if (Status checked = checkAhead(head); !checked) return checked;
  }
  window_.resize(texts ? size : kWindowSize);
  window_.shrink_to_fit();
  if (Status read = fill(texts ? size : kLongestNumberEntry); !read) return read;
  if (texts) {
    if (Status checked = checkBlock(); !checked) return checked;
  }

  const auto fault = [&](std::string_view what) {
    return std::unexpected(blockFault(Error(std::string(what))));
  };
  if (section < static_cast<std::uint8_t>(TallySection::ipv4) ||
      section > static_cast<std::uint8_t>(TallySection::text)) {
    return fault("unknown section " + std::to_string(section));
  }
  const auto sectionOf = static_cast<TallySection>(section);
  if (blockNumber_ > 1 && sectionOf < section_) return fault("sections out of order");
  // An entry takes three bytes at the least.
  if (entryCount == 0 || entryCount > size / 3) {
    return fault("claims " + std::to_string(entryCount) + " entries in " + std::to_string(size) +
                 " bytes");
  }
  // The writer starts a block of the same section only once the one before
  // is full.
  if (blockNumber_ > 1 && sectionOf == section_ && !lastBlockFull_) {
    return fault("begins before the block before it is full");
  }
  if (sectionOf != section_) inSection_ = false;
  section_ = sectionOf;
  lastBlockFull_ = size >= format::kBlockTarget;
  return {};
}

Status TallyReader::fill(std::size_t needed) {
  if (windowEnd_ - at_ >= needed || payloadRead_ == payloadSize_) return {};
  const std::size_t kept = windowEnd_ - at_;
  std::memmove(window_.data(), window_.data() + at_, kept);
  windowStart_ += at_;
  at_ = 0;
  windowEnd_ = kept;
  // The checksum comes with the last of the payload, in the same read.
  const std::uint64_t payloadLeft = payloadSize_ - payloadRead_;
  const std::size_t room = window_.size() - kept;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(payloadLeft + format::kChecksumSize - checksumRead_, room));
  if (wanted == 0) return {};
  Result<std::size_t> count = readOn(std::span(window_.data() + kept, wanted));
  if (!count) return std::unexpected(failure(count.error()));
  if (*count < wanted) {
    return std::unexpected(failure(numbered("block", blockNumber_, unexpectedEndOfFileError())));
  }
  const auto payload = static_cast<std::size_t>(std::min<std::uint64_t>(*count, payloadLeft));
  crc_.add(std::string_view(window_.data() + kept, payload));
  payloadRead_ += payload;
  windowEnd_ += payload;
  std::copy_n(window_.data() + windowEnd_, *count - payload, checksum_ + checksumRead_);
  checksumRead_ += *count - payload;
  return {};
}

Status TallyReader::checkBlock() {
  // What the window holds is given up for what is still to be read.
  while (payloadRead_ < payloadSize_) {
    at_ = windowEnd_;
    if (Status read = fill(1); !read) return read;
  }
  const std::string where = "block " + std::to_string(blockNumber_);
  if (Status read = readExactly(
          std::span(checksum_ + checksumRead_, format::kChecksumSize - checksumRead_), where);
      !read) {
    return read;
  }
  checksumRead_ = format::kChecksumSize;
  if (crc_.value() != getFixed(checksum_, format::kChecksumSize)) {
    return std::unexpected(failure(numbered("block", blockNumber_, Error("checksum mismatch"))));
  }
  blockChecked_ = true;
  return {};
}

Status TallyReader::checkAhead(std::string_view head) {
  return compareChecksumAt(offset_, head, payloadSize_, blockNumber_);
}

Status TallyReader::compareChecksumAt(std::uint64_t payloadStart, std::string_view head,
                                      std::uint64_t payloadSize, std::uint64_t number) const {
  Crc32c crc;
  crc.add(head);
  char piece[kWindowSize];
  char checksum[format::kChecksumSize];
  const std::uint64_t payloadEnd = payloadStart + payloadSize;
  const std::uint64_t end = payloadEnd + format::kChecksumSize;
  for (std::uint64_t at = payloadStart; at < end;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, sizeof piece));
    Result<std::size_t> count = input_->readAt(at, std::span(piece, wanted));
    if (!count) return std::unexpected(failure(count.error()));
    if (*count < wanted) {
      return std::unexpected(failure(numbered("block", number, unexpectedEndOfFileError())));
    }
    // The last four bytes are the checksum.
    const auto payload = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, payloadEnd - std::min(at, payloadEnd)));
    crc.add(std::string_view(piece, payload));
    if (payload < wanted) {
      std::copy_n(piece + payload, wanted - payload, checksum + (at + payload - payloadEnd));
    }
    at += wanted;
  }
  if (crc.value() != getFixed(checksum, format::kChecksumSize)) {
    return std::unexpected(failure(numbered("block", number, Error("checksum mismatch"))));
  }
  return {};
}

Status TallyReader::checkRestOfBlock() {
  if (failed_) return std::unexpected(*failed_);
  if (ended_ || blockNumber_ == 0 || section_ == TallySection::text) return {};
  Status checked;
  if (entryNumber_ > 1 && !blockChecked_) checked = checkBlock();
  if (checked) checked = checkNextBlockStart();
  if (!checked) failed_ = checked.error();
  return checked;
}

Status TallyReader::checkNextBlockStart() const {
  // What the next range's readers start from is found from the blocks'
  // first keys: if the next block's were not past the last entry given,
  // they could start past the rest of this block, which no range would
  // read. A reading from the start finds that fault in the next block.
  const std::uint64_t next =
      blockStart_ + format::kBlockHeadSize + payloadSize_ + format::kChecksumSize;
  char bytes[format::kBlockHeadSize + 19];
  Result<std::size_t> count = input_->readAt(next, bytes);
  if (!count || *count < format::kBlockHeadSize ||
      bytes[0] != static_cast<char>(format::kEntriesBlock)) {
    return {};
  }
  const auto section = static_cast<std::uint8_t>(bytes[1]);
  const std::uint64_t size = getFixed(bytes + 6, 4);
  std::size_t at = format::kBlockHeadSize;
  Uint128 first;
  // Heads that the search for a range's start stops at leave it before
  // this block: nothing to tell here.
  if ((section != static_cast<std::uint8_t>(TallySection::ipv4) &&
       section != static_cast<std::uint8_t>(TallySection::ipv6)) ||
      next + format::kBlockHeadSize + size + format::kChecksumSize > input_->size() ||
      !getVarint(std::string_view(bytes, *count), at, first,
                 section == static_cast<std::uint8_t>(TallySection::ipv4) ? 32 : 128)) {
    return {};
  }
  const TallyEntry nextKey{static_cast<TallySection>(section), first, {}, 0, 0};
  const TallyEntry lastKey{section_, lastNumber_, {}, 0, 0};
  const int order = compareKeys(nextKey, lastKey);
  if (order > 0) return {};
  const std::uint64_t number = blockNumber_ + 1;
  if (Status matches =
          compareChecksumAt(next + format::kBlockHeadSize,
                            std::string_view(bytes, format::kBlockHeadSize), size, number);
      !matches) {
    return matches;
  }
  if (nextKey.section != section_) {
    return std::unexpected(failure(numbered("block", number, Error("sections out of order"))));
  }
  return std::unexpected(failure(
      numbered("block", number,
               numbered("entry", 1, Error(order == 0 ? "key repeated" : "keys out of order")))));
}

Error TallyReader::blockFault(const Error& fault) {
  if (Status checked = checkBlock(); !checked) return checked.error();
  return failure(numbered("block", blockNumber_, fault));
}

Status TallyReader::decodeEntry(TallyEntry& entry) {
  const bool first = entryNumber_ == 1;
  if (!first && windowStart_ + at_ >= format::kBlockTarget) {
    return std::unexpected(Error("the block goes on past its size"));
  }
  if (at_ >= windowEnd_) return std::unexpected(Error("the block ends before this entry"));
  entry.section = section_;
  entry.number = 0;
  entry.text = {};
  const Status key =
      section_ == TallySection::text ? decodeText(entry, first) : decodeNumber(entry, first);
  if (!key) return key;
  inSection_ = true;
  const std::string_view payload(window_.data(), windowEnd_);
  if (!getVarint64(payload, at_, entry.requests) || !getVarint64(payload, at_, entry.bytes)) {
    return std::unexpected(Error("bad count"));
  }
  return {};
}

Status TallyReader::decodeNumber(TallyEntry& entry, bool first) {
  const bool ipv4 = section_ == TallySection::ipv4;
  const Uint128 maximum = ipv4 ? Uint128{std::numeric_limits<std::uint32_t>::max()} : ~Uint128{0};
  const std::string_view payload(window_.data(), windowEnd_);
  Uint128 value;
  if (!getVarint(payload, at_, value, ipv4 ? 32 : 128)) return std::unexpected(Error("bad key"));
  if (!first) {
    if (value == 0) return std::unexpected(Error("key repeated"));
    if (value > maximum - lastNumber_) return std::unexpected(Error("address out of range"));
    value += lastNumber_;
  } else if (inSection_ && value <= lastNumber_) {
    return std::unexpected(Error(value == lastNumber_ ? "key repeated" : "keys out of order"));
  }
  lastNumber_ = value;
  entry.number = value;
  return {};
}

Status TallyReader::decodeText(TallyEntry& entry, bool first) {
  const std::string_view payload(window_.data(), windowEnd_);
  Uint128 shared;
  Uint128 size;
  if (!getVarint(payload, at_, shared, 64) || !getVarint(payload, at_, size, 64) ||
      size > windowEnd_ - at_) {
    return std::unexpected(Error("bad text"));
  }
  if (shared > (first ? 0 : lastText_.size())) {
    return std::unexpected(Error("shares more than the text before"));
  }
  const auto sharedSize = static_cast<std::size_t>(shared);
  text_.assign(lastText_, 0, sharedSize);
  text_.append(payload.substr(at_, static_cast<std::size_t>(size)));
  at_ += static_cast<std::size_t>(size);
  if (!first && sharedSize < lastText_.size() && sharedSize < text_.size() &&
      text_[sharedSize] == lastText_[sharedSize]) {
    return std::unexpected(Error("shares less than it could"));
  }
  if (inSection_) {
    const int order = text_.compare(lastText_);
    if (order <= 0)
      return std::unexpected(Error(order == 0 ? "key repeated" : "keys out of order"));
  }
  if (text_.empty()) return std::unexpected(Error("empty address text"));
  if (parseIpv4(text_) || parseUsualIpv6(text_)) {
    return std::unexpected(Error("an address in its usual form among the texts"));
  }
  std::swap(text_, lastText_);
  entry.text = lastText_;
  return {};
}

}  // namespace geotally
