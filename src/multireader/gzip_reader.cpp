#include "multireader/gzip_reader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "multireader/gzip_header.h"
#include "support/little_endian.h"
#include "support/system_error.h"

namespace geotally {

namespace {

Error invalidChecksumError() { return Error("gzip: invalid checksum"); }
Error corruptDataError() { return Error("gzip: corrupt compressed data"); }

std::uint32_t clampToUint32(std::size_t size) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

GzipReader::GzipReader(FileReader& file, std::unique_ptr<DecodeWorkspace> ownWorkspace)
    : file_(file), ownWorkspace_(std::move(ownWorkspace)) {
  if (ownWorkspace_) lendWorkspace(*ownWorkspace_);
}

GzipReader::~GzipReader() = default;

Result<std::unique_ptr<GzipReader>> GzipReader::open(FileReader& file, std::size_t chunkSize) {
  return checkHeader(std::unique_ptr<GzipReader>(
      new GzipReader(file, std::make_unique<DecodeWorkspace>(chunkSize))));
}

Result<std::unique_ptr<GzipReader>> GzipReader::open(FileReader& file, DecodeWorkspace& workspace) {
  std::unique_ptr<GzipReader> reader(new GzipReader(file, nullptr));
  reader->lendWorkspace(workspace);
  return checkHeader(std::move(reader));
}

Result<std::unique_ptr<GzipReader>> GzipReader::checkHeader(std::unique_ptr<GzipReader> reader) {
  Result<std::size_t> toSkip = readFirstMemberHeader(reader->file_);
  if (!toSkip) return std::unexpected(std::move(toSkip.error()));
  reader->headerToSkip_ = *toSkip;
  return reader;
}

ReadResult GzipReader::Read(std::span<char> buffer) {
  if (failure_) return {0, ReadStatus::failed, failure_};
  std::size_t produced = 0;
  // An empty input_ marks the first Read. Should startDecoding fail after filling it, failure_
  // keeps later Reads from going on.
  Status status = input_ ? Status() : startDecoding();
  if (status) status = decodeInto(buffer, produced);
  if (!status) {
    failure_ = std::move(status.error());
    // The text decoded before the failure goes out first.
    if (produced > 0) return {produced, ReadStatus::ok, std::nullopt};
    return {0, ReadStatus::failed, failure_};
  }
  return {produced, ended_ ? ReadStatus::end : ReadStatus::ok, std::nullopt};
}

Status GzipReader::Close() {
  // A member whose checksum failed ended before any failure of decoding.
  if (checkFailure_) return std::unexpected(*checkFailure_);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

bool GzipReader::checkTextApart() {
  checkApart_ = true;
  checksHere_ = false;
  return true;
}

void GzipReader::queueMemberEnd(std::uint32_t crc) {
  std::lock_guard lock(memberEndsMutex_);
  // The ends already taken make room before the bound is reached.
  if (memberEnds_.size() + 1 == kMaxMemberEndsQueued || memberEndsTaken_ == memberEnds_.size()) {
    memberEnds_.erase(memberEnds_.begin(),
                      memberEnds_.begin() + static_cast<std::ptrdiff_t>(memberEndsTaken_));
    memberEndsTaken_ = 0;
  }
  const bool last = memberEnds_.size() + 1 == kMaxMemberEndsQueued;
  memberEnds_.push_back(MemberEnd{textMade_, crc, last});
  if (last) checksHere_ = true;
}

// A member's end is queued before any text after it is made, so the next
// one queued never lies behind the text checked so far.
TextCheck GzipReader::checkText(std::span<const char> text) {
  if (!checkApart_ || checkerDone_) return {text.size(), std::nullopt};
  if (checkFailure_) return {0, checkFailure_};
  std::size_t at = 0;
  while (true) {
    if (const std::optional<MemberEnd> end = takeMemberEndAt(textChecked_)) {
      if (end->crc != checkedCrc_) {
        checkFailure_ = invalidChecksumError();
        return {at, checkFailure_};
      }
      checkedCrc_ = 0;
      if (end->last) {
        checkerDone_ = true;  // Read checks the rest
        return {text.size(), std::nullopt};
      }
      continue;
    }
    if (at == text.size()) return {at, std::nullopt};
    std::size_t step = text.size() - at;
    if (const std::optional<std::uint64_t> end = nextMemberEnd()) {
      step = static_cast<std::size_t>(std::min<std::uint64_t>(step, *end - textChecked_));
    }
    checkedCrc_ = crc32_gzip_refl(checkedCrc_,
                                  reinterpret_cast<const unsigned char*>(text.data() + at), step);
    textChecked_ += step;
    at += step;
  }
}

// The next member end queued, taken when it lies at `textEnd`.
std::optional<GzipReader::MemberEnd> GzipReader::takeMemberEndAt(std::uint64_t textEnd) {
  std::lock_guard lock(memberEndsMutex_);
  if (memberEndsTaken_ == memberEnds_.size() || memberEnds_[memberEndsTaken_].textEnd != textEnd) {
    return std::nullopt;
  }
  return memberEnds_[memberEndsTaken_++];
}

std::optional<std::uint64_t> GzipReader::nextMemberEnd() {
  std::lock_guard lock(memberEndsMutex_);
  if (memberEndsTaken_ == memberEnds_.size()) return std::nullopt;
  return memberEnds_[memberEndsTaken_].textEnd;
}

// The file is positioned headerToSkip_ bytes before the compressed data of
// its first member, and whatever the workspace held belongs to a file that
// is done with it.
Status GzipReader::startDecoding() {
  input_.emplace(file_, workspace_->inputStorage());
  inflater_ = &workspace_->inflater();
  // Resets through inflater_, so that pointer has to be set first.
  startMember();
  Result<std::size_t> skipped = input_->skip(headerToSkip_);
  if (!skipped) return std::unexpected(std::move(skipped.error()));
  // The file has shrunk since its header was read.
  if (*skipped < headerToSkip_) return std::unexpected(unexpectedEndOfFileError());
  return {};
}

// Decodes until the buffer is full or the last member has ended. The
// inflater writes straight into the caller's buffer.
Status GzipReader::decodeInto(std::span<char> buffer, std::size_t& produced) {
  inflate_state& inflater = *inflater_;
  CompressedInput& input = *input_;
  while (produced < buffer.size() && !ended_) {
    if (starved_) {
      Result<std::size_t> count = input.refill();
      if (!count) return std::unexpected(std::move(count.error()));
      if (*count == 0) return std::unexpected(unexpectedEndOfFileError());
      starved_ = false;
    }
    std::span<std::uint8_t> in = input.available();
    auto* out = reinterpret_cast<std::uint8_t*>(buffer.data() + produced);
    inflater.next_in = in.data();
    inflater.avail_in = clampToUint32(in.size());
    inflater.next_out = out;
    inflater.avail_out = clampToUint32(buffer.size() - produced);
    const std::uint32_t offered = inflater.avail_in;
    int outcome = isal_inflate(&inflater);
    input.consume(offered - inflater.avail_in);
    std::size_t made = static_cast<std::size_t>(inflater.next_out - out);
    if (checksHere_) memberCrc_ = crc32_gzip_refl(memberCrc_, out, made);
    memberSize_ += static_cast<std::uint32_t>(made);
    textMade_ += made;
    produced += made;
    if (outcome != ISAL_DECOMP_OK) return std::unexpected(corruptDataError());
    if (inflater.block_state == ISAL_BLOCK_FINISH) {
      if (Status status = finishMember(); !status) return status;
    } else if (input.available().empty() && inflater.avail_out > 0) {
      starved_ = true;
    }
  }
  return {};
}

void GzipReader::startMember() {
  isal_inflate_reset(inflater_);
  inflater_->crc_flag = ISAL_DEFLATE;  // header and trailer are ours to read
  starved_ = false;
  memberCrc_ = 0;
  memberSize_ = 0;
}

Status GzipReader::finishMember() {
  giveBackUnusedInput();
  std::array<std::uint8_t, 8> trailer;
  Result<std::size_t> count = input_->readFull(trailer, FillSize::chunk);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < trailer.size()) return std::unexpected(unexpectedEndOfFileError());
  const std::uint32_t crc = loadLittleEndian<std::uint32_t>(trailer.data());
  if ((checksHere_ && crc != memberCrc_) ||
      loadLittleEndian<std::uint32_t>(trailer.data() + 4) != memberSize_) {
    return std::unexpected(invalidChecksumError());
  }
  if (!checksHere_) queueMemberEnd(crc);
  Result<bool> atEnd = input_->atEnd();
  if (!atEnd) return std::unexpected(std::move(atEnd.error()));
  if (*atEnd) {
    ended_ = true;
    return {};
  }
  if (Status header = readMemberHeader(*input_, FillSize::chunk); !header) return header;
  startMember();
  return {};
}

// The inflater reads whole bytes ahead into its bit buffer, so the trailer
// may already sit there, behind the last block's padding bits.
void GzipReader::giveBackUnusedInput() {
  const int bits = std::max(inflater_->read_in_length, 0);
  // With 35 bits held, the low 3 are padding: the shift drops them and leaves 4 whole bytes, the
  // earliest in the lowest bits.
  const std::uint64_t pending = inflater_->read_in >> (bits % 8);
  std::array<std::uint8_t, CompressedInput::kMaxUnread> bytes;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bits / 8), bytes.size());
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(pending >> (8 * i));
  input_->unread(std::span(bytes).first(count));
}

}  // namespace geotally
