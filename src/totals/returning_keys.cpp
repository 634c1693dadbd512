#include "totals/returning_keys.h"

#include <cassert>
#include <utility>

namespace geotally {

// Sources read alongside are read without the bounds: they give no key
// before from that is asked of (every key asked of lies within them), and
// readRest stops at to.
ReturningKeys::ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                             std::optional<TallyEntry> to)
    : to_(to) {
  assert(!sources.empty());
  first_.source = sources.front();
  if (sources.size() > kAlongside) {
    merged_.emplace(std::move(sources), from, to);
    first_.source = &*merged_;
  } else {
    for (std::size_t s = 1; s < sources.size(); ++s) others_.push_back(Stream{sources[s], {}});
  }
}

void ReturningKeys::Stream::readOn(std::optional<Error>& error) {
  Result<bool> more = source->next(head);
  if (!more && !error) error = more.error();
  live = more && *more;
}

void ReturningKeys::Stream::start(std::optional<Error>& error) {
  started = true;
  readOn(error);
}

bool ReturningKeys::Stream::holdsAny(const TallyEntry& key, std::optional<Error>& error) {
  if (!started) start(error);
  while (live) {
    const int order = compareKeys(head, key);
    if (order >= 0) return order == 0;
    readOn(error);
  }
  return false;
}

void ReturningKeys::Stream::readRest(const std::optional<TallyEntry>& to,
                                     std::optional<Error>& error) {
  if (!started) start(error);
  while (live && (!to || compareKeys(head, *to) < 0)) readOn(error);
}

Status ReturningKeys::readRest() {
  first_.readRest(to_, error_);
  for (Stream& stream : others_) {
    if (!error_) stream.readRest(to_, error_);
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace geotally
