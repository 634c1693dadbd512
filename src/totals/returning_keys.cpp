#include "totals/returning_keys.h"

#include <utility>

namespace geotally {

// A single source is read without the bounds: it gives no key before from
// that is asked of (every key asked of lies within them), and readRest
// stops at to.
ReturningKeys::ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                             std::optional<TallyEntry> to)
    : to_(to) {
  if (sources.size() == 1) {
    source_ = sources.front();
  } else {
    merged_.emplace(std::move(sources), from, to);
    source_ = &*merged_;
  }
}

void ReturningKeys::readOn() {
  Result<bool> more = source_->next(head_);
  if (!more) error_ = more.error();
  live_ = more && *more;
}

void ReturningKeys::start() {
  started_ = true;
  readOn();
}

bool ReturningKeys::holdsAny(const TallyEntry& key) {
  if (!started_) start();
  while (live_) {
    const int order = compareKeys(head_, key);
    if (order >= 0) return order == 0;
    readOn();
  }
  return false;
}

Status ReturningKeys::readRest() {
  if (!started_) start();
  while (live_ && (!to_ || compareKeys(head_, *to_) < 0)) readOn();
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace geotally
