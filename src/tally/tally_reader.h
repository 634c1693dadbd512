#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally_entry.h"
#include "tally/tally_format.h"
#include "tally/tally_run.h"

namespace geotally {

// Reads a tally a block at a time, checking everything as it goes: the
// header and each block against their checksums, and the entries for the
// order and the one encoding that TallyWriter gives them, so that whatever
// reads without error encodes back to the same blocks. Nothing is allocated
// for a size the file claims before the file is seen to hold that much.
//
// Every failure reads "read NAME: " and what is wrong, such as "block 3:
// checksum mismatch"; after one, the reader gives the same again.
class TallyReader : public EntrySource {
 public:
  // Opens a regular file and reads its header; anything else, such as a
  // pipe, is "not a regular file".
  static Result<std::unique_ptr<TallyReader>> open(const std::string& path);
  // A tally held in memory; name stands for a path in messages.
  static Result<std::unique_ptr<TallyReader>> fromBytes(std::string_view bytes,
                                                        const std::string& name);

  ~TallyReader() override;

  // Another reader of the same tally, from its first entry: the same open
  // file, read at offsets of its own, so that the readers of every range of
  // a merge read the one file opened, whatever is renamed meanwhile, and
  // take no descriptor more. The description is shared, not read again.
  std::unique_ptr<TallyReader> another() const;

  const TallyRun& run() const { return *run_; }
  Result<bool> next(TallyEntry& entry) override;

  // For a merge that stops inside a block, at an entry past its range:
  // checks the rest of the block the last entry came from when an entry
  // came from it before that one (those have counted, and hold only once
  // the whole block is seen to be as written), and that the next block
  // starts past the last entry, so that the next range, whose readers
  // start at a block chosen by the blocks' first keys, reads the rest.
  // Call once no more entries are wanted; fails as a reading on would.
  Status checkRestOfBlock();

  // The first key and the number of entries of each block of numbers, read
  // from the blocks' heads alone: where a merge of tallies can be split.
  // Stops early at anything a full reading would not take, which that
  // reading then tells. Call before the first entry is read; the reader
  // stays where it is.
  std::vector<BlockStart> blockStarts();
  // Moves a reader that has read no entry yet on to the last block of
  // numbers whose first key is at most key, so that its entries from key on
  // come without decoding those before. Each block read is checked as from
  // the start, but for the order of its first key against the block before,
  // which a reading of that block checks.
  void skipTo(const TallyEntry& key);

  // Where skipTo moves a reader for a key, found for many keys in one pass
  // over the blocks' heads: a merge cut into ranges opens a reader for each
  // range and tally, and hopping the heads up to each range's start for
  // every one of them would read most heads again and again.
  struct SkipPoint {
    std::uint64_t offset = 0;  // of the block to read first; 0 for none
    std::uint64_t blocksBefore = 0;
    std::uint64_t entriesBefore = 0;
    TallySection sectionBefore = TallySection::ipv4;
    bool fullBefore = false;  // whether the block before is full
  };
  // For each of keys, in increasing order, where skipTo(key) would move a
  // reader that has read nothing yet. The reader stays where it is.
  std::vector<SkipPoint> skipPoints(std::span<const TallyEntry> keys);
  void skipTo(const SkipPoint& point);

  class Input;

 private:
  TallyReader(std::shared_ptr<const Input> input, std::string name);

  // A block as its head and first key give it, without its entries.
  struct BlockHead {
    std::uint64_t offset = 0;
    std::uint64_t number = 0;
    std::uint64_t entriesBefore = 0;
    std::uint32_t entries = 0;
    TallySection section = TallySection::ipv4;
    std::uint64_t size = 0;
    Uint128 firstNumber = 0;
  };
  // Hands the blocks of numbers, in order, to visit until it gives false.
  template <typename Visit>
  void hopBlocks(Visit visit);

  // The next entry when it is one of a block of numbers but its first and
  // last, and reads without fault: what most entries are, read with the
  // same checks as decodeEntry's but nothing else. False, having changed
  // nothing, for anything else, which the full reading then takes.
  bool nextNumberQuickly(TallyEntry& entry);
  Status readHeader();
  // The rest of the header, from its first 12 bytes, start, on.
  Status readDescription(std::string_view start, std::uint32_t version);
  // A tally of version 1 names no runs: it stands for one of its own, whose
  // identity is made from its bytes, so that the same tally added twice is
  // still told.
  LoggedRun firstVersionRun(std::string_view header, const TallyRun& run) const;
  Result<std::size_t> readOn(std::span<char> buffer);
  std::uint64_t remaining() const;
  // Reads the next record: true for a block of entries, false for the end.
  Result<bool> readBlock();
  // Checks the end record, whose first count bytes are read into record
  // already, and that nothing follows it.
  Status readEnd(char* record, std::size_t count);
  // Starts reading the block whose head was just read, and checks the head.
  Status startBlock(std::string_view head);
  // Reads on into the window, keeping what is not decoded yet, until it
  // holds `needed` bytes from at_ on or the rest of the payload.
  Status fill(std::size_t needed);
  // Reads the rest of the block, undecoded, and its checksum, and compares
  // them: a flipped bit is told as such, whatever else it broke.
  Status checkBlock();
  // Compares the checksum of the block whose head was just read, reading
  // it a piece at a time without moving on.
  Status checkAhead(std::string_view head);
  Status compareChecksumAt(std::uint64_t payloadStart, std::string_view head,
                           std::uint64_t payloadSize, std::uint64_t number) const;
  // Fails when the next block of numbers starts at or before the last
  // entry given, as a reading of that block would.
  Status checkNextBlockStart() const;
  // What is wrong with the block: fault, unless its checksum tells more.
  Error blockFault(const Error& fault);
  Status decodeEntry(TallyEntry& entry);
  Status decodeNumber(TallyEntry& entry, bool first);
  Status decodeText(TallyEntry& entry, bool first);
  Status readExactly(std::span<char> buffer, std::string_view what);
  Error failure(const Error& cause) const;

  std::shared_ptr<const Input> input_;
  std::string name_;
  std::shared_ptr<const TallyRun> run_;
  std::uint64_t offset_ = 0;        // of the next byte to read
  std::uint64_t entriesStart_ = 0;  // where the first block starts
  std::optional<Error> failed_;
  bool ended_ = false;

  // The current block's payload passes through window_, a few KiB at a
  // time: a merge holds a reader for every tally on every thread. A block
  // of texts, whose entries may be long, is held whole.
  std::string window_;
  std::size_t at_ = 0;             // where the next entry starts in window_
  std::size_t windowEnd_ = 0;      // how much of window_ holds payload
  std::uint64_t windowStart_ = 0;  // where window_ starts in the payload
  std::uint64_t blockStart_ = 0;   // where the current block's head starts
  std::uint64_t payloadSize_ = 0;
  std::uint64_t payloadRead_ = 0;  // bytes of the payload read so far
  Crc32c crc_;                     // of the head and the payload read
  char checksum_[tallyFormat::kChecksumSize] = {};
  std::size_t checksumRead_ = 0;
  bool blockChecked_ = false;      // whether the current block's checksum was compared
  std::uint64_t blockNumber_ = 0;  // from 1
  TallySection section_ = TallySection::ipv4;
  bool inSection_ = false;  // whether a key of section_ was read before
  bool lastBlockFull_ = false;
  std::uint32_t blockEntries_ = 0;
  std::uint32_t entryNumber_ = 0;  // in the block, from 1
  std::uint64_t entries_ = 0;
  Uint128 lastNumber_ = 0;
  std::string lastText_;
  std::string text_;  // the text being decoded
};

}  // namespace geotally
