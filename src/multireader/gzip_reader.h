#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "multireader/compressed_input.h"
#include "multireader/decode_workspace.h"
#include "multireader/decoder.h"
#include "multireader/file_reader.h"
#include "support/error.h"

struct inflate_state;

namespace geotally {

// The decoded text of a gzip file (RFC 1952). Members joined end to end read
// as one text; each member's CRC-32 and length are checked against its
// trailer. Read failures: "unexpected EOF" for data cut short, "gzip: invalid
// checksum", "gzip: invalid header" for bytes after a member that do not start
// another one, "gzip: corrupt compressed data", or the file's read error. A
// failure is reported once all text decoded before it has been given out, and
// again by every later Read.
class GzipReader : public Decoder {
 public:
  static constexpr std::size_t kDefaultChunkSize = DecodeWorkspace::kDefaultChunkSize;

  // Reads and checks the first member header, and no byte after it. The file
  // must outlive the reader. The reader decodes with a workspace of its own,
  // whose read(2) calls ask for `chunkSize` bytes.
  static Result<std::unique_ptr<GzipReader>> open(FileReader& file,
                                                  std::size_t chunkSize = kDefaultChunkSize);

  // The same, but decoding with the workspace lent to it (see Decoder),
  // which must outlive the reader.
  static Result<std::unique_ptr<GzipReader>> open(FileReader& file, DecodeWorkspace& workspace);

  ~GzipReader() override;

  ReadResult Read(std::span<char> buffer) override;

  // Each member's CRC-32 is then computed by checkText; its length is still
  // checked by Read.
  bool checkTextApart() override;
  TextCheck checkText(std::span<const char> text) override;

  Status Close() override;

 private:
  GzipReader(FileReader& file, std::unique_ptr<DecodeWorkspace> ownWorkspace);
  static Result<std::unique_ptr<GzipReader>> checkHeader(std::unique_ptr<GzipReader> reader);

  Status startDecoding();
  Status decodeInto(std::span<char> buffer, std::size_t& produced);
  void startMember();
  Status finishMember();
  void giveBackUnusedInput();

  FileReader& file_;
  std::unique_ptr<DecodeWorkspace> ownWorkspace_;  // absent when lent
  // Both taken from the workspace at the first Read, which is when this file
  // starts to need them.
  std::optional<CompressedInput> input_;
  // Bytes of the first member header still ahead of the file's offset.
  std::size_t headerToSkip_ = 0;
  inflate_state* inflater_ = nullptr;
  // The inflater stopped because it had used up all input it was given.
  bool starved_ = false;
  std::uint32_t memberCrc_ = 0;
  std::uint32_t memberSize_ = 0;  // modulo 2^32, as the trailer stores it
  bool ended_ = false;
  // Kept here, not in the shared workspace, so that Close reports it however
  // many files were decoded after this one.
  std::optional<Error> failure_;

  // Checking apart: the decoding thread queues where each member's text
  // ends and the CRC-32 its trailer gives; the checking thread takes them.
  // So many tiny members can be decoded ahead that the queue is bounded:
  // once it is full, Read checks the members after it itself.
  struct MemberEnd {
    std::uint64_t textEnd;
    std::uint32_t crc;
    bool last;  // the last member left to the checking thread
  };
  static constexpr std::size_t kMaxMemberEndsQueued = 1024;
  void queueMemberEnd(std::uint32_t crc);
  std::optional<MemberEnd> takeMemberEndAt(std::uint64_t textEnd);
  std::optional<std::uint64_t> nextMemberEnd();
  bool checkApart_ = false;  // set before the first Read, then only read
  // The decoding thread's:
  bool checksHere_ = true;
  std::uint64_t textMade_ = 0;
  std::mutex memberEndsMutex_;
  std::vector<MemberEnd> memberEnds_;  // under memberEndsMutex_
  std::size_t memberEndsTaken_ = 0;    // under memberEndsMutex_
  // The checking thread's, read by Close once it is done.
  bool checkerDone_ = false;
  std::uint64_t textChecked_ = 0;
  std::uint32_t checkedCrc_ = 0;
  std::optional<Error> checkFailure_;
};

}  // namespace geotally
