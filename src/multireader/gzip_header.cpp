#include "multireader/gzip_header.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/little_endian.h"
#include "support/system_error.h"

namespace geotally {

namespace {

constexpr std::uint8_t kMagic1 = 0x1f;
constexpr std::uint8_t kMagic2 = 0x8b;
constexpr std::uint8_t kMethodDeflate = 8;

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;

// One read of this many bytes holds most first headers whole: ten fixed bytes
// and a file name.
constexpr std::size_t kHeaderPiece = 512;

// A name or comment must end with its zero byte within this many bytes, so a
// hostile header cannot make us scan the whole file for one.
constexpr int kMaxTextBytes = 512;

Error invalidHeaderError() { return Error("gzip: invalid header"); }

// Takes the header's bytes from the input and keeps the CRC-32 of all taken
// so far, which the optional header checksum covers.
class HeaderReader {
 public:
  HeaderReader(CompressedInput& input, FillSize fillSize) : input_(input), fillSize_(fillSize) {}

  // The fixed part: a file that ends before it gives "EOF".
  Status readFixed(std::span<std::uint8_t> out) { return read(out, endOfFileError()); }

  // The parts the flags announce: running out of bytes there means the header
  // was cut short, even when no byte of the part is present.
  Status readAnnounced(std::span<std::uint8_t> out) {
    return read(out, unexpectedEndOfFileError());
  }

  Status skipExtraField() {
    std::array<std::uint8_t, 2> lengthBytes;
    if (Status status = readAnnounced(lengthBytes); !status) return status;
    std::size_t remaining = loadLittleEndian<std::uint16_t>(lengthBytes.data());
    std::array<std::uint8_t, 512> piece;
    while (remaining > 0) {
      std::size_t count = std::min(remaining, piece.size());
      if (Status status = readAnnounced(std::span(piece).first(count)); !status) return status;
      remaining -= count;
    }
    return {};
  }

  Status skipZeroTerminatedText() {
    std::array<std::uint8_t, 1> byte;
    for (int i = 0; i < kMaxTextBytes; ++i) {
      if (Status status = readAnnounced(byte); !status) return status;
      if (byte[0] == 0) return {};
    }
    return std::unexpected(invalidHeaderError());
  }

  Status checkHeaderCrc() {
    std::uint16_t expected = static_cast<std::uint16_t>(crc_ & 0xffff);
    std::array<std::uint8_t, 2> stored;
    if (Status status = readAnnounced(stored); !status) return status;
    if (loadLittleEndian<std::uint16_t>(stored.data()) != expected)
      return std::unexpected(invalidHeaderError());
    return {};
  }

 private:
  CompressedInput& input_;
  FillSize fillSize_;
  std::uint32_t crc_ = 0;

  Status read(std::span<std::uint8_t> out, Error errorWhenNone) {
    Result<std::size_t> count = input_.readFull(out, fillSize_);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count < out.size()) {
      return std::unexpected(*count == 0 ? std::move(errorWhenNone) : unexpectedEndOfFileError());
    }
    crc_ = crc32_gzip_refl(crc_, out.data(), out.size());
    return {};
  }
};

}  // namespace

Status readMemberHeader(CompressedInput& input, FillSize fillSize) {
  HeaderReader reader(input, fillSize);
  std::array<std::uint8_t, 10> fixed;
  if (Status status = reader.readFixed(fixed); !status) return status;
  if (fixed[0] != kMagic1 || fixed[1] != kMagic2 || fixed[2] != kMethodDeflate) {
    return std::unexpected(invalidHeaderError());
  }
  std::uint8_t flags = fixed[3];
  if (flags & kFlagExtra) {
    if (Status status = reader.skipExtraField(); !status) return status;
  }
  if (flags & kFlagName) {
    if (Status status = reader.skipZeroTerminatedText(); !status) return status;
  }
  if (flags & kFlagComment) {
    if (Status status = reader.skipZeroTerminatedText(); !status) return status;
  }
  if (flags & kFlagHeaderCrc) return reader.checkHeaderCrc();
  return {};
}

Result<std::size_t> readFirstMemberHeader(FileReader& file) {
  std::array<std::uint8_t, CompressedInput::kMaxUnread + kHeaderPiece> storage;
  const std::span<std::uint8_t> piece = std::span(storage).subspan(CompressedInput::kMaxUnread);
  // Most headers lie whole in the file's first piece, read where it stands
  // without moving the offset: one system call for the header, which the
  // decoder reads again later.
  Result<std::optional<std::size_t>> peeked =
      file.peekStart(std::span(reinterpret_cast<char*>(piece.data()), piece.size()));
  if (!peeked) return std::unexpected(std::move(peeked.error()));
  if (!*peeked) {
    // A pipe cannot give back bytes read past the header, so it is read no
    // further than each field needs.
    CompressedInput input(file, storage);
    if (Status status = readMemberHeader(input, FillSize::onlyNeeded); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return 0;
  }
  CompressedInput window(storage, **peeked);
  Status header = readMemberHeader(window, FillSize::chunk);
  if (header) return window.takenFromWindow();
  // The whole file was in the piece: its header is what failed.
  if (**peeked < piece.size()) return std::unexpected(std::move(header.error()));
  // A header longer than the piece, or a bad one: read from the start a
  // piece at a time, giving back what follows the header.
  CompressedInput input(file, storage);
  if (Status status = readMemberHeader(input, FillSize::chunk); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (Status moved = file.moveBack(input.available().size()); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return 0;
}

}  // namespace geotally
