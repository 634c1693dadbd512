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

Status MergedEntries::advance(std::size_t s) {
  const auto order = [this](std::size_t a, std::size_t b) { return after(a, b); };
  Result<bool> more = sources_[s]->next(heads_[s]);
  if (!more) return std::unexpected(more.error());
  if (*more) {
    heap_.back() = s;
    std::push_heap(heap_.begin(), heap_.end(), order);
  } else {
    heap_.pop_back();
  }
  return {};
}

Result<bool> MergedEntries::next(TallyEntry& entry) {
  if (!started_) {
    if (Status started = start(); !started) return std::unexpected(started.error());
  }
  if (heap_.empty()) return false;
  const auto order = [this](std::size_t a, std::size_t b) { return after(a, b); };
  std::pop_heap(heap_.begin(), heap_.end(), order);
  const std::size_t least = heap_.back();
  entry = heads_[least];
  // The source's text is gone once it moves on.
  if (entry.section == TallySection::text) {
    text_.assign(entry.text);
    entry.text = text_;
  }
  if (Status moved = advance(least); !moved) return std::unexpected(moved.error());
  while (!heap_.empty() && compareKeys(heads_[heap_.front()], entry) == 0) {
    const std::size_t same = heap_.front();
    entry.bytes += heads_[same].bytes;
    entry.requests += heads_[same].requests;
    std::pop_heap(heap_.begin(), heap_.end(), order);
    if (Status moved = advance(same); !moved) return std::unexpected(moved.error());
  }
  return true;
}

}  // namespace geotally
