#include "parser/run_counts.h"

namespace geotally {

RunCounts& RunCounts::operator+=(const RunCounts& other) {
  CountedLines::operator+=(other);
  notCombinedLayout += other.notCombinedLayout;
  unreadableTime += other.unreadableTime;
  beforeStart += other.beforeStart;
  afterEnd += other.afterEnd;
  noAddress += other.noAddress;
  noByteCount += other.noByteCount;
  excludedAddress += other.excludedAddress;
  crawler += other.crawler;
  return *this;
}

}  // namespace geotally
