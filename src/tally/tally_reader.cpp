#include "tally/tally_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "support/system_error.h"
#include "support/unique_fd.h"
#include "tally/tally_format.h"

namespace geotally {

namespace format = tallyFormat;

// Where a tally's bytes come from.
class TallyReader::Input {
 public:
  virtual ~Input() = default;
  // Fills buffer as far as the input goes; gives how many bytes it holds.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Bytes not read yet, as far as known when opened.
  virtual std::uint64_t remaining() const = 0;
  // Fills buffer from offset on, as far as the input goes, without moving.
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const = 0;
  // Moves to offset, which is at most the size.
  virtual Status seek(std::uint64_t offset) = 0;
  virtual std::uint64_t size() const = 0;
};

namespace {

class FileInput : public TallyReader::Input {
 public:
  FileInput(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t count = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::unexpected(Error(systemErrorText(errno)));
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    offset_ += done;
    return done;
  }
  std::uint64_t remaining() const override { return offset_ < size_ ? size_ - offset_ : 0; }
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t count = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset + done));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::unexpected(Error(systemErrorText(errno)));
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    return done;
  }
  Status seek(std::uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return std::unexpected(Error(systemErrorText(errno)));
    }
    offset_ = offset;
    return {};
  }
  std::uint64_t size() const override { return size_; }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

class MemoryInput : public TallyReader::Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    Result<std::size_t> count = readAt(offset_, buffer);
    offset_ += *count;
    return count;
  }
  std::uint64_t remaining() const override { return bytes_.size() - offset_; }
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer) const override {
    const std::string_view rest = bytes_.substr(std::min<std::uint64_t>(offset, bytes_.size()));
    const std::size_t count = std::min(buffer.size(), rest.size());
    std::copy_n(rest.data(), count, buffer.data());
    return count;
  }
  Status seek(std::uint64_t offset) override {
    offset_ = offset;
    return {};
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::uint64_t offset_ = 0;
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

std::optional<Instant> getInstant(const char* bytes, bool present, bool& valid) {
  const Instant value{static_cast<std::int64_t>(getFixed(bytes, 8)),
                      static_cast<std::int32_t>(getFixed(bytes + 8, 4))};
  if (!present) {
    valid = valid && value == Instant{};
    return std::nullopt;
  }
  valid = valid && value.nanoseconds >= 0 && value.nanoseconds < 1'000'000'000;
  return value;
}

Error numbered(std::string_view what, std::uint64_t number, Error cause) {
  return wrapError(std::move(cause), std::string(what) + " " + std::to_string(number));
}

}  // namespace

TallyReader::TallyReader(std::unique_ptr<Input> input, std::string name)
    : input_(std::move(input)), name_(std::move(name)) {}

TallyReader::~TallyReader() = default;

Result<std::unique_ptr<TallyReader>> TallyReader::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(fileOperationError("open", path, errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(fileOperationError("read", path, errno));
  }
  auto input =
      std::make_unique<FileInput>(std::move(fd), static_cast<std::uint64_t>(status.st_size));
  std::unique_ptr<TallyReader> reader(new TallyReader(std::move(input), path));
  if (Status header = reader->readHeader(); !header) return std::unexpected(header.error());
  return reader;
}

Result<std::unique_ptr<TallyReader>> TallyReader::fromBytes(std::string_view bytes,
                                                            const std::string& name) {
  std::unique_ptr<TallyReader> reader(new TallyReader(std::make_unique<MemoryInput>(bytes), name));
  if (Status header = reader->readHeader(); !header) return std::unexpected(header.error());
  return reader;
}

Error TallyReader::failure(const Error& cause) const { return wrapError(cause, "read " + name_); }

Status TallyReader::readExactly(std::span<char> buffer, std::string_view what) {
  Result<std::size_t> count = input_->read(buffer);
  if (!count) return std::unexpected(failure(count.error()));
  if (*count < buffer.size()) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), what)));
  }
  return {};
}

Status TallyReader::readHeader() {
  std::string header(format::kMagic.size() + 4, '\0');
  Result<std::size_t> count = input_->read(header);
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
  if (version != format::kVersion) {
    return std::unexpected(failure(Error("unknown format version " + std::to_string(version))));
  }

  header.resize(kHeaderFixedSize);
  if (Status read = readExactly(std::span(header).subspan(12), "header"); !read) return read;
  const auto textSize = static_cast<unsigned char>(header.back());
  header.resize(kHeaderFixedSize + textSize + format::kChecksumSize);
  if (Status read = readExactly(std::span(header).subspan(kHeaderFixedSize), "header"); !read) {
    return read;
  }
  const std::size_t checked = header.size() - format::kChecksumSize;
  if (crc32c(std::string_view(header).substr(0, checked)) !=
      getFixed(header.data() + checked, format::kChecksumSize)) {
    return std::unexpected(failure(Error("header: checksum mismatch")));
  }

  const char* field = header.data() + 12;
  const auto flags = static_cast<std::uint8_t>(*field++);
  bool valid = (flags & ~(format::kHasEnd | format::kHasFirstCounted | format::kHasLastCounted)) == 0;
  run_.start = *getInstant(field, true, valid);
  run_.end = getInstant(field + kInstantSize, (flags & format::kHasEnd) != 0, valid);
  field += 2 * kInstantSize;
  run_.linesRead = getFixed(field, 8);
  run_.counted = getFixed(field + 8, 8);
  field += 16;
  run_.firstCounted = getInstant(field, (flags & format::kHasFirstCounted) != 0, valid);
  run_.lastCounted = getInstant(field + kInstantSize, (flags & format::kHasLastCounted) != 0, valid);
  run_.version.assign(header.data() + kHeaderFixedSize, textSize);
  if (!valid) return std::unexpected(failure(Error("header: invalid run description")));
  entriesStart_ = header.size();
  return {};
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
    const std::uint64_t next = head.offset + format::kBlockHeadSize + head.size + format::kChecksumSize;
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
  if (point.offset == 0 || !input_->seek(point.offset)) return;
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
  Result<std::size_t> count = input_->read(std::span(head, format::kBlockHeadSize));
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
  if (size + format::kChecksumSize > input_->remaining()) {
    return std::unexpected(failure(wrapError(unexpectedEndOfFileError(), where)));
  }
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
  if (crc32c(std::string_view(record, checked)) != getFixed(record + checked, format::kChecksumSize)) {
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
  Result<std::size_t> more = input_->read(std::span(&extra, 1));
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
  // A block of texts is read whole, and checked before its entries are;
  // one of numbers a window at a time, its checksum compared at its end.
  const bool texts = section == static_cast<std::uint8_t>(TallySection::text);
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
  Result<std::size_t> count = input_->read(std::span(window_.data() + kept, wanted));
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
  if (Status read = readExactly(std::span(checksum_ + checksumRead_,
                                          format::kChecksumSize - checksumRead_),
                                where);
      !read) {
    return read;
  }
  checksumRead_ = format::kChecksumSize;
  if (crc_.value() != getFixed(checksum_, format::kChecksumSize)) {
    return std::unexpected(failure(numbered("block", blockNumber_, Error("checksum mismatch"))));
  }
  return {};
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
