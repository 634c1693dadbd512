/*
 * Merges the facts about two tallies' runs. A missing instant is handled in two ways: for counted
 * requests the other side's instant stands in, while a missing window end outweighs any end.
 */
#include "tally/tally_run.h"

#include <algorithm>

namespace geotally {
namespace {

std::optional<Instant> earlier(std::optional<Instant> a, std::optional<Instant> b) {
  // With both missing, b is returned, which is empty as well.
  if (!a || !b) return a ? a : b;
  return std::min(*a, *b);
}

std::optional<Instant> later(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a || !b) return a ? a : b;
  return std::max(*a, *b);
}

}  // namespace

TallyRun combineRuns(const TallyRun& a, const TallyRun& b) {
  TallyRun both = a;
  both.start = std::min(a.start, b.start);
  both.end = a.end && b.end ? std::optional(std::max(*a.end, *b.end)) : std::nullopt;
  both.linesRead = a.linesRead + b.linesRead;
  both.counted = a.counted + b.counted;
  both.firstCounted = earlier(a.firstCounted, b.firstCounted);
  both.lastCounted = later(a.lastCounted, b.lastCounted);
  return both;
}

}  // namespace geotally
