#pragma once

#include <cstdint>
#include <mutex>

#include "support/window.h"
#include "tally/tally_run.h"

namespace geotally {

// What a run read and counted (the part a tally keeps), and why the lines
// it did not count were left out. Every
// line read is counted or left out for exactly one reason, so
//   linesRead == counted + notCombinedLayout + unreadableTime + beforeStart
//                + afterEnd + noAddress + noByteCount + excludedAddress
//                + crawler.
// The last two leave out lines that would otherwise have counted.
// Parse workers each keep their own and add them up at the end, so the
// hot path pays one increment per line and shares nothing.
struct RunCounts : CountedLines {
  std::uint64_t notCombinedLayout = 0;  // the line does not have the combined layout
  std::uint64_t unreadableTime = 0;     // its timestamp cannot be read
  std::uint64_t beforeStart = 0;        // logged before the window's start
  std::uint64_t afterEnd = 0;           // logged at or after the window's end
  std::uint64_t noAddress = 0;          // an empty client address
  std::uint64_t noByteCount = 0;        // the byte count cannot be read (such as "-")
  std::uint64_t excludedAddress = 0;    // from a client the run leaves out
  std::uint64_t crawler = 0;            // its user agent names a crawler

  RunCounts& operator+=(const RunCounts& other);
};

// The sum of the counts of several threads, each adding its own once.
class SharedRunCounts {
 public:
  void add(const RunCounts& counts) {
    std::lock_guard lock(mutex_);
    total_ += counts;
  }
  RunCounts total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  mutable std::mutex mutex_;
  RunCounts total_;
};

}  // namespace geotally
