#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/positional_file.h"
#include "support/error.h"
#include "support/huge_page_allocator.h"
#include "support/prefetch.h"

namespace geotally {

// Reads a file by offset through a bounded set of blocks kept in memory, so
// that the many small reads of database lookups seldom reach the system. A
// read gives exactly what PositionalFile::readExactly would: the same bytes,
// "EOF" where the file ends (also inside a block), and the same system
// errors, which are never kept.
//
// Each block has one slot it can live in (block number modulo the slot
// count), so the cache never holds more than blockCount × blockSize bytes
// and a file no larger than that stays whole once read.
//
// Not thread-safe: callers serialise reads, unless the cache holds the
// whole file (holdsWholeFile).
class BlockCache {
 public:
  static constexpr std::size_t kBlockSize = 4096;
  // 4096 blocks of 4 KiB: at most 16 MiB, whatever the size of the file.
  static constexpr std::size_t kDefaultBlockCount = 4096;

  BlockCache() = default;
  // Keeps up to blockCount blocks, rounded down to a power of two; with 0
  // every read goes straight to the file.
  BlockCache(PositionalFile file, std::size_t blockCount);
  // Holds the first `size` bytes of `bytes` whole, as if they were a file
  // at `path` read in whole, without a copy: for databases made in memory
  // from a file of another format. `bytes` has room for roomToHold(size)
  // bytes (else they are copied to memory that has).
  static BlockCache holding(std::string path, HugePageArray<char> bytes, std::size_t size);
  // The memory that holding needs for a file of `size` bytes: whole blocks,
  // one past the last byte.
  static constexpr std::size_t roomToHold(std::size_t size) {
    return (size / kBlockSize + 1) * kBlockSize;
  }

  const std::string& path() const { return inMemory_ ? memoryPath_ : file_.path(); }
  Result<std::uint64_t> fileSize() const {
    if (inMemory_) return fileSize_;
    return file_.size();
  }

  // Reads the whole file into the slots when it fits. From then on no read
  // changes the cache, so reads may run on several threads at once. When
  // the file is larger the cache goes on reading on demand and callers must
  // still serialise reads. Fails as the system's read does.
  Status loadWholeFile();
  bool holdsWholeFile() const { return wholeFile_; }
  // The whole file in one piece of memory, once holdsWholeFile.
  std::span<const char> wholeFile() const {
    return wholeFile_ ? std::span<const char>(dataOf(0), fileSize_) : std::span<const char>();
  }

  // Hints that the byte at offset will be read soon. Does nothing unless the
  // whole file is held, so it never changes the cache.
  void prefetch(std::uint64_t offset) const {
    if (wholeFile_ && offset < fileSize_) {
      geotally::prefetch(dataOf(offset / kBlockSize) + offset % kBlockSize);
    }
  }

  // The first read that the system refused, if any: a file that cannot be
  // read is no file with less in it, so its owner fails the work that read
  // it rather than count what came back as missing data. Reads that find
  // the file's end are no such failure.
  const std::optional<Error>& systemFailure() const { return systemFailure_; }

  Status Read(std::uint64_t offset, std::span<char> buffer) {
    if (buffer.empty()) return {};  // as the file would: nothing asked, nothing to fail
    // Most reads are a few bytes inside a block read before.
    const std::size_t within = offset % kBlockSize;
    if (!slots_.empty() && within + buffer.size() <= kBlockSize) {
      const std::uint64_t block = offset / kBlockSize;
      const std::size_t index = block & slotMask_;
      const Slot& slot = slots_[index];
      if (slot.block == block && within + buffer.size() <= slot.size) {
        std::memcpy(buffer.data(), dataOf(index) + within, buffer.size());
        return {};
      }
    }
    return readThroughSlots(offset, buffer);
  }

 private:
  struct Slot {
    std::uint64_t block = kNoBlock;
    std::size_t size = 0;  // bytes the file had in the block; fewer than blockSize at its end
  };
  static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

  char* dataOf(std::size_t index) const { return blocks_.get() + index * kBlockSize; }

  Status readThroughSlots(std::uint64_t offset, std::span<char> buffer);
  // The index of the slot holding the block, reading it in if need be.
  Result<std::size_t> load(std::uint64_t block);

  Status readWholeFile(std::uint64_t offset, std::span<char> buffer) const;
  // Notes a failure of the system's before handing it on.
  std::unexpected<Error> systemError(const Error& error);

  PositionalFile file_;
  bool inMemory_ = false;  // made by holding(): there is no file_
  std::string memoryPath_;
  bool wholeFile_ = false;
  std::uint64_t fileSize_ = 0;  // known once wholeFile_ is set
  std::vector<Slot> slots_;
  std::size_t slotMask_ = 0;  // slots_.size() - 1
  std::optional<Error> systemFailure_;
  // The slots' data, one block after the other. One allocation keeps the
  // cached file compact in memory; pages that no block has used yet take no
  // memory. Huge pages spare the thousands of page faults of reading a whole
  // file in.
  HugePageArray<char> blocks_;
};

}  // namespace geotally
