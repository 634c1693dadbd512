#include "totals/returning_keys.h"

#include <utility>

namespace geotally {

ReturningKeys::ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                             std::optional<TallyEntry> to)
    : merged_(std::move(sources), from, to) {}

Status ReturningKeys::readOn() {
  Result<bool> more = merged_.next(head_);
  if (!more) return std::unexpected(more.error());
  ended_ = !*more;
  return {};
}

Result<Visitor> ReturningKeys::visitorOf(const TallyEntry& key) {
  if (!started_) {
    started_ = true;
    if (Status read = readOn(); !read) return std::unexpected(read.error());
  }
  while (!ended_) {
    const int order = compareKeys(head_, key);
    if (order == 0) return Visitor::returning;
    if (order > 0) break;
    if (Status read = readOn(); !read) return std::unexpected(read.error());
  }
  return Visitor::newcomer;
}

Status ReturningKeys::readRest() {
  started_ = true;
  while (!ended_) {
    if (Status read = readOn(); !read) return read;
  }
  return {};
}

}  // namespace geotally
