#include "tally/merged_entries.h"

#include <algorithm>

namespace geotally {

MergedEntries::MergedEntries(std::vector<EntrySource*> sources)
    : sources_(std::move(sources)), heads_(sources_.size()) {}

bool MergedEntries::after(std::size_t a, std::size_t b) const {
  return compareKeys(heads_[a], heads_[b]) > 0;
}

Status MergedEntries::start() {
  started_ = true;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    Result<bool> more = sources_[s]->next(heads_[s]);
    if (!more) return std::unexpected(more.error());
    if (*more) heap_.push_back(s);
  }
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](std::size_t a, std::size_t b) { return after(a, b); });
  return {};
}

// The one source that moved on goes down from the top to its place: one
// pass down the heap, rather than a pop and a push.
void MergedEntries::siftDown(std::size_t at) {
  const std::size_t size = heap_.size();
  const std::size_t moving = heap_[at];
  while (true) {
    std::size_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && after(heap_[child], heap_[child + 1])) ++child;
    if (!after(moving, heap_[child])) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

Status MergedEntries::advanceTop() {
  Result<bool> more = sources_[heap_.front()]->next(heads_[heap_.front()]);
  if (!more) return std::unexpected(more.error());
  if (!*more) {
    heap_.front() = heap_.back();
    heap_.pop_back();
  }
  if (!heap_.empty()) siftDown(0);
  return {};
}

Result<bool> MergedEntries::next(TallyEntry& entry) {
  if (!started_) {
    if (Status started = start(); !started) return std::unexpected(started.error());
  }
  if (heap_.empty()) return false;
  entry = heads_[heap_.front()];
  // The source's text is gone once it moves on.
  if (entry.section == TallySection::text) {
    text_.assign(entry.text);
    entry.text = text_;
  }
  if (Status moved = advanceTop(); !moved) return std::unexpected(moved.error());
  while (!heap_.empty() && compareKeys(heads_[heap_.front()], entry) == 0) {
    entry.bytes += heads_[heap_.front()].bytes;
    entry.requests += heads_[heap_.front()].requests;
    if (Status moved = advanceTop(); !moved) return std::unexpected(moved.error());
  }
  return true;
}

}  // namespace geotally
