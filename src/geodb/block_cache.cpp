#include "geodb/block_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/system_error.h"

namespace geotally {

BlockCache::BlockCache(PositionalFile file, std::size_t blockCount)
    : file_(std::move(file)),
      slots_(std::bit_floor(blockCount)),
      slotMask_(slots_.size() - 1),
      blocks_(makeHugePageArray<char>(slots_.size() * kBlockSize)) {}

BlockCache BlockCache::holding(std::string path, HugePageArray<char> bytes, std::size_t size) {
  BlockCache cache;
  cache.inMemory_ = true;
  cache.memoryPath_ = std::move(path);
  if (bytes.get_deleter().count < roomToHold(size)) {
    HugePageArray<char> room = makeHugePageArray<char>(roomToHold(size));
    std::memcpy(room.get(), bytes.get(), size);
    bytes = std::move(room);
  }
  // As loadWholeFile leaves a file that fits: block b in slot b, with room
  // to spare after the last byte. Slots past the last block hold none, so
  // the memory need not reach them.
  const std::size_t blocks = std::bit_ceil(size / kBlockSize + 1);
  cache.slots_.resize(blocks);
  cache.slotMask_ = blocks - 1;
  cache.blocks_ = std::move(bytes);
  for (std::size_t block = 0; block * kBlockSize <= size; ++block) {
    cache.slots_[block].block = block;
    cache.slots_[block].size = std::min(kBlockSize, size - block * kBlockSize);
  }
  cache.fileSize_ = size;
  cache.wholeFile_ = true;
  return cache;
}

Status BlockCache::loadWholeFile() {
  // Block b lives in slot b for every b below the slot count, and the slots
  // lie one after the other, so a file that fits is read in one go, straight
  // into place.
  if (slots_.empty()) return {};
  const Result<std::size_t> got = file_.readSome(0, {dataOf(0), slots_.size() * kBlockSize});
  if (!got) return systemError(got.error());
  const std::size_t size = *got;
  const std::size_t blocks = std::min(size / kBlockSize + 1, slots_.size());
  for (std::size_t block = 0; block < blocks; ++block) {
    slots_[block].block = block;
    slots_[block].size = std::min(kBlockSize, size - block * kBlockSize);
  }
  // A file that filled every slot may go on: it is read on demand then.
  if (size < slots_.size() * kBlockSize) {
    fileSize_ = size;
    wholeFile_ = true;
  }
  return {};
}

std::unexpected<Error> BlockCache::systemError(const Error& error) {
  if (!systemFailure_) systemFailure_ = error;
  return std::unexpected(error);
}

Status BlockCache::readWholeFile(std::uint64_t offset, std::span<char> buffer) const {
  if (offset > fileSize_ || buffer.size() > fileSize_ - offset) {
    return std::unexpected(endOfFileError());
  }
  while (!buffer.empty()) {
    const std::size_t within = offset % kBlockSize;
    const std::size_t wanted = std::min(buffer.size(), kBlockSize - within);
    std::memcpy(buffer.data(), dataOf(offset / kBlockSize) + within, wanted);
    buffer = buffer.subspan(wanted);
    offset += wanted;
  }
  return {};
}

Status BlockCache::readThroughSlots(std::uint64_t offset, std::span<char> buffer) {
  if (wholeFile_) return readWholeFile(offset, buffer);
  if (slots_.empty()) {
    const Result<std::size_t> got = file_.readSome(offset, buffer);
    if (!got) return systemError(got.error());
    if (*got < buffer.size()) return std::unexpected(endOfFileError());
    return {};
  }

  while (!buffer.empty()) {
    const std::uint64_t block = offset / kBlockSize;
    const std::size_t within = offset % kBlockSize;
    const std::size_t wanted = std::min(buffer.size(), kBlockSize - within);
    const Result<std::size_t> index = load(block);
    if (!index) return std::unexpected(index.error());
    if (slots_[*index].size < within + wanted) return std::unexpected(endOfFileError());
    std::memcpy(buffer.data(), dataOf(*index) + within, wanted);
    buffer = buffer.subspan(wanted);
    offset += wanted;
  }
  return {};
}

Result<std::size_t> BlockCache::load(std::uint64_t block) {
  const std::size_t index = block & slotMask_;
  Slot& slot = slots_[index];
  if (slot.block == block) return index;

  // The slot's old contents are gone from here on, whatever the read gives.
  slot.block = kNoBlock;
  const Result<std::size_t> got = file_.readSome(block * kBlockSize, {dataOf(index), kBlockSize});
  if (!got) return systemError(got.error());
  slot.block = block;
  slot.size = *got;
  return index;
}

}  // namespace geotally
