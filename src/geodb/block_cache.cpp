#include "geodb/block_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/system_error.h"

namespace geotally {

BlockCache::BlockCache(PositionalFile file, std::size_t blockCount)
    : file_(std::move(file)), slots_(std::bit_floor(blockCount)), slotMask_(slots_.size() - 1) {}

Status BlockCache::readThroughSlots(std::uint64_t offset, std::span<char> buffer) {
  if (slots_.empty()) return file_.ReadExactly(offset, buffer);

  while (!buffer.empty()) {
    const std::uint64_t block = offset / blockSize;
    const std::size_t within = offset % blockSize;
    const std::size_t wanted = std::min(buffer.size(), blockSize - within);
    const Result<const Slot*> slot = load(block);
    if (!slot) return std::unexpected(slot.error());
    if ((*slot)->size < within + wanted) return std::unexpected(endOfFileError());
    std::memcpy(buffer.data(), (*slot)->data.get() + within, wanted);
    buffer = buffer.subspan(wanted);
    offset += wanted;
  }
  return {};
}

Result<const BlockCache::Slot*> BlockCache::load(std::uint64_t block) {
  Slot& slot = slots_[block & slotMask_];
  if (slot.block == block) return &slot;

  if (!slot.data) slot.data = std::make_unique_for_overwrite<char[]>(blockSize);
  // The slot's old contents are gone from here on, whatever the read gives.
  slot.block = noBlock;
  const Result<std::size_t> got = file_.ReadSome(block * blockSize, {slot.data.get(), blockSize});
  if (!got) return std::unexpected(got.error());
  slot.block = block;
  slot.size = *got;
  return &slot;
}

}  // namespace geotally
