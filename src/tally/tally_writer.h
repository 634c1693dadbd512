#pragma once

#include <cstdint>
#include <string>

#include "tally/encoded_run.h"
#include "tally/tally_entry.h"
#include "tally/tally_run.h"

namespace geotally {

// Whole blocks of a tally, encoded apart, and how many entries and blocks
// they hold.
struct EncodedBlocks {
  std::string bytes;
  std::uint64_t entries = 0;
  std::uint64_t blocks = 0;
};

// Encodes a tally: the header, entries in blocks, the end record. The same
// run and entries always give the same bytes. The encoded bytes gather in
// pending() for the caller to take away as it goes.
class TallyWriter {
 public:
  explicit TallyWriter(const TallyRun& run);

  // Entries come in strictly increasing order of their keys; a text entry's
  // text is neither empty nor in the usual form of an address.
  void add(const TallyEntry& entry);
  // The same bytes as add() of each of run's entries in turn.
  void addRun(const EncodedRun& run);

  // A writer of blocks alone, with no header and no end record: a section
  // that starts a block of its own (texts always do) encoded apart, its
  // blocks taken out as they close, for addBlocks to put in their place.
  static TallyWriter blocksOnly() { return TallyWriter(); }
  // The blocks closed since the last call, and with OpenBlock::close the
  // open one too; of a blocksOnly writer.
  enum class OpenBlock { keep, close };
  EncodedBlocks takeBlocks(OpenBlock open);
  // Closes the open block, then appends blocks taken from a blocksOnly
  // writer in turn, whose first entry comes after every one added so far
  // and in a later section: the same bytes as add() of each of their
  // entries.
  void addBlocks(const EncodedBlocks& blocks);
  // Closes the last block and writes the end record; nothing may be added
  // afterwards.
  void finish();

  std::string& pending() { return out_; }

 private:
  TallyWriter() = default;
  void closeBlock();

  std::string out_;
  std::string payload_;  // of the open block
  TallySection section_ = TallySection::ipv4;
  std::uint32_t blockEntries_ = 0;
  Uint128 lastNumber_ = 0;
  std::string lastText_;
  std::uint64_t entries_ = 0;
  std::uint64_t blocks_ = 0;
};

// The whole encoding of a tally; fails as entries fails.
Result<std::string> encodeTally(const TallyRun& run, EntrySource& entries);

}  // namespace geotally
