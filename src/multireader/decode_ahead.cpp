#include "multireader/decode_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "multireader/decode_workspace.h"

namespace geotally {

DecodeAhead::DecodeAhead(std::vector<Decoder*> decoders, AheadLimits limits)
    : decoders_(std::move(decoders)), limits_(limits) {
  limits_.threads = std::max<std::size_t>(limits_.threads, 1);
  limits_.filesAhead = std::max<std::size_t>(limits_.filesAhead, 1);
  limits_.blocks = std::max<std::size_t>(limits_.blocks, 1);
  // At least one block is always left to the reader's file, or a file
  // ahead could hold the last one while the reader waits for its own.
  limits_.keptForReader = std::max<std::size_t>(limits_.keptForReader, 1);
  limits_.blockBytes = std::max<std::size_t>(limits_.blockBytes, 1);
  // The reader checks the text as it takes it, which takes that work off
  // the decoding threads, on which the reader waits when it is ahead.
  for (Decoder* decoder : decoders_) decoder->checkTextApart();
}

DecodeAhead::~DecodeAhead() { stop(); }

void DecodeAhead::start() {
  // Every block there can ever be, made now; a block's pages are only
  // touched once it is first filled. No thread runs yet, so none of this
  // needs the lock; a start that failed before is started afresh.
  storage_.clear();
  free_.clear();
  const std::size_t files = std::min(limits_.filesAhead, decoders_.size());
  slots_.resize(files);
  for (Slot& slot : slots_) slot.filled.resize(limits_.blocks);
  for (std::size_t i = 0; i < limits_.blocks; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<char[]>(limits_.blockBytes));
    free_.push_back(storage_.back().get());
  }
  const std::size_t threads = std::min(limits_.threads, decoders_.size());
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads decode as well, only slower; none cannot.
      if (threads_.empty()) throw;
      break;
    }
  }
  started_ = true;
}

void DecodeAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  workersWake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void DecodeAhead::work() {
  // Lent to one file after another; made as the first file needs it.
  std::optional<DecodeWorkspace> workspace;
  while (std::optional<std::size_t> index = claim()) {
    try {
      if (!workspace) workspace.emplace();
      if (!decodeFile(*index, *workspace)) return;
    } catch (const std::bad_alloc&) {
      // Told when the reader reaches the file, not before.
      finishOutOfMemory(*index);
    }
  }
}

// Whether the file was decoded to its end or its failure, rather than
// stopped.
bool DecodeAhead::decodeFile(std::size_t index, DecodeWorkspace& workspace) {
  Decoder& decoder = *decoders_[index];
  decoder.lendWorkspace(workspace);
  while (char* bytes = takeBlock(index)) {
    std::size_t size = 0;
    std::optional<ReadResult> last;
    while (size < limits_.blockBytes) {
      ReadResult result = decoder.Read({bytes + size, limits_.blockBytes - size});
      size += result.count;
      if (result.status != ReadStatus::ok) {
        result.count = 0;
        last = std::move(result);
        break;
      }
    }
    const bool done = last.has_value();
    hand(index, bytes, size, std::move(last));
    if (done) return true;
  }
  return false;
}

std::optional<std::size_t> DecodeAhead::claim() {
  std::unique_lock lock(mutex_);
  workersWake_.wait(lock, [this] {
    return stopped_ || nextClaim_ == decoders_.size() || nextClaim_ < readerAt_ + slots_.size();
  });
  if (stopped_ || nextClaim_ == decoders_.size()) return std::nullopt;
  return nextClaim_++;
}

// A block to fill for file `index`, once one is free for it; nullptr when
// stopped. The last free blocks go to the reader's file alone.
char* DecodeAhead::takeBlock(std::size_t index) {
  std::unique_lock lock(mutex_);
  const auto mayTake = [&] {
    return stopped_ || free_.size() > (index == readerAt_ ? 0 : limits_.keptForReader);
  };
  if (!mayTake()) {
    // The reader may be waiting for the block it was not woken for.
    if (index == readerAt_ && slotOf(index).count > 0) readerWake_.notify_one();
    workersWake_.wait(lock, mayTake);
  }
  if (stopped_) return nullptr;
  // Most recently given back first: its pages are the likeliest in a cache.
  char* bytes = free_.back();
  free_.pop_back();
  return bytes;
}

// Wakes the reader only for its own file, and only once two blocks wait or
// decoding has stopped (or, in takeBlock, must wait for room): a woken
// reader may take the decoding thread's CPU, so it is woken half as often.
void DecodeAhead::hand(std::size_t index, char* bytes, std::size_t size,
                       std::optional<ReadResult> last) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slotOf(index);
    if (size > 0) {
      slot.filled[(slot.first + slot.count) % slot.filled.size()] = Block{bytes, size};
      ++slot.count;
    } else {
      free_.push_back(bytes);
    }
    if (last) slot.last = std::move(last);
    wake = index == readerAt_ && (slot.count >= 2 || slot.last.has_value());
  }
  if (wake) readerWake_.notify_one();
}

void DecodeAhead::finishOutOfMemory(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slotOf(index);
    slot.outOfMemory = true;
    slot.last = ReadResult{0, ReadStatus::end, std::nullopt};
  }
  readerWake_.notify_one();
}

ReadResult DecodeAhead::read(std::size_t index, std::span<char> buffer) {
  if (buffer.empty()) return {};
  if (!started_) start();
  if (holdingOffset_ == holding_.size) {
    if (checkFailure_) return *checkFailure_;
    ReadResult next = takeNextBlock(index);
    if (next.status != ReadStatus::ok) return next;
  }
  std::size_t count = std::min(buffer.size(), holding_.size - holdingOffset_);
  // Checked just before it is copied, so that the copy finds it in a cache.
  TextCheck check = decoders_[index]->checkText({holding_.bytes + holdingOffset_, count});
  if (check.failure) {
    // Only the text before the failing checksum goes out; then the failure.
    checkFailure_ = ReadResult{0, ReadStatus::failed, std::move(check.failure)};
    count = check.good;
    holding_.size = holdingOffset_ + count;
    if (count == 0) {
      giveBack();
      return *checkFailure_;
    }
  }
  std::memcpy(buffer.data(), holding_.bytes + holdingOffset_, count);
  holdingOffset_ += count;
  if (holdingOffset_ == holding_.size) giveBack();
  return {count, ReadStatus::ok, std::nullopt};
}

// Waits for the file's next block and holds it; gives the file's end or
// failure instead once its blocks are all taken.
ReadResult DecodeAhead::takeNextBlock(std::size_t index) {
  std::unique_lock lock(mutex_);
  Slot& slot = slotOf(index);
  readerWake_.wait(lock, [&] { return slot.count > 0 || slot.last.has_value(); });
  if (slot.count > 0) {
    holding_ = slot.filled[slot.first];
    holdingOffset_ = 0;
    slot.first = (slot.first + 1) % slot.filled.size();
    --slot.count;
    return {};
  }
  if (slot.outOfMemory) throw std::bad_alloc();
  // A member may end with the last text, its end queued after that text.
  if (TextCheck check = decoders_[index]->checkText({}); check.failure) {
    checkFailure_ = ReadResult{0, ReadStatus::failed, std::move(check.failure)};
    return *checkFailure_;
  }
  ReadResult last = *slot.last;
  if (last.status == ReadStatus::end) {
    // The slot passes to the file filesAhead after this one.
    slot.first = 0;
    slot.last.reset();
    readerAt_ = index + 1;
    lock.unlock();
    workersWake_.notify_all();
  }
  return last;
}

void DecodeAhead::giveBack() {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(holding_.bytes);
  }
  holding_ = Block{};
  holdingOffset_ = 0;
  workersWake_.notify_all();
}

}  // namespace geotally
