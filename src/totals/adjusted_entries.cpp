#include "totals/adjusted_entries.h"

namespace geotally {

Result<bool> AdjustedEntries::readOn(TallyEntry& entry) {
  while (!ended_) {
    Result<bool> more = source_.next(entry);
    if (!more) return more;
    if (!*more) {
      ended_ = true;
      break;
    }
    if (adjustment_.leftOut != nullptr && adjustment_.leftOut->contains(entry)) {
      requestsLeftOut_ += entry.requests;
      continue;
    }
    if (entry.section == TallySection::ipv6) {
      entry.number = ipv6NetworkKey(entry.number, adjustment_.ipv6Prefix);
    }
    return true;
  }
  return false;
}

Result<bool> AdjustedEntries::next(TallyEntry& entry) {
  if (!hasAhead_) {
    Result<bool> more = readOn(ahead_);
    if (!more || !*more) return more;
  }
  entry = ahead_;
  hasAhead_ = false;
  // Only IPv6 keys are cut, so only they can meet a neighbour of the same
  // key; a text is given before the source moves on.
  if (entry.section != TallySection::ipv6 ||
      adjustment_.ipv6Prefix >= TallySettings::kWholeAddress) {
    return true;
  }
  while (true) {
    Result<bool> more = readOn(ahead_);
    if (!more) return more;
    if (!*more) return true;
    if (ahead_.section != TallySection::ipv6 || ahead_.number != entry.number) {
      hasAhead_ = true;
      return true;
    }
    entry.bytes += ahead_.bytes;
    entry.requests += ahead_.requests;
  }
}

}  // namespace geotally
