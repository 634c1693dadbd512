#include "parser/run_counts.h"

#include <algorithm>

namespace geotally {

RunCounts& RunCounts::operator+=(const RunCounts& other) {
  linesRead += other.linesRead;
  counted += other.counted;
  notCombinedLayout += other.notCombinedLayout;
  unreadableTime += other.unreadableTime;
  beforeStart += other.beforeStart;
  afterEnd += other.afterEnd;
  noAddress += other.noAddress;
  noByteCount += other.noByteCount;
  excludedAddress += other.excludedAddress;
  crawler += other.crawler;
  firstCounted = earlier(firstCounted, other.firstCounted);
  lastCounted = later(lastCounted, other.lastCounted);
  return *this;
}

}  // namespace geotally
