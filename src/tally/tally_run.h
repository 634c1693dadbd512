#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/instant.h"
#include "support/window.h"
#include "tally/tally_settings.h"

namespace geotally {

// One run over logs that a tally holds the counts of: an identity no other
// run has, the host it ran on (empty when not known) and its window. A run
// is in every tally merged from one that holds it, so that two tallies that
// share a run would count its requests twice.
struct LoggedRun {
  using Id = std::array<std::uint8_t, 16>;

  Id id{};
  std::string host;
  Instant start;
  std::optional<Instant> end;  // none: no end to the window

  friend bool operator==(const LoggedRun&, const LoggedRun&) = default;
};

// How many lines a run read and counted, and when the first and the last
// counted request were logged. Those of two runs add up to the lines read
// and counted of both, from the earlier first to the later last request.
struct CountedLines {
  std::uint64_t linesRead = 0;
  std::uint64_t counted = 0;
  std::optional<Instant> firstCounted;
  std::optional<Instant> lastCounted;

  CountedLines& operator+=(const CountedLines& other) {
    linesRead += other.linesRead;
    counted += other.counted;
    firstCounted = earlier(firstCounted, other.firstCounted);
    lastCounted = later(lastCounted, other.lastCounted);
    return *this;
  }

  friend bool operator==(const CountedLines&, const CountedLines&) = default;
};

// What the run or runs behind a tally were: the window of requests they
// counted, the lines they read and counted, the version of the program that
// wrote the tally, the runs over logs it holds and what its counts leave out.
struct TallyRun : Window, CountedLines {
  std::string version;
  std::vector<LoggedRun> runs;  // in increasing order of their identities, each once
  TallySettings settings;

  friend bool operator==(const TallyRun&, const TallyRun&) = default;
};

// The run of a and b together: the earliest start and the latest end (no
// end if either has none), the counted lines of both added up, and the
// runs of both. The version is a's, and so are the settings, which the one
// merging decides.
TallyRun combineRuns(const TallyRun& a, const TallyRun& b);

// This run, over a window, on this host, with an identity drawn at random.
LoggedRun newLoggedRun(Instant start, std::optional<Instant> end);

// Two of several tallies that hold the same run, by their places, and the run.
struct SharedRun {
  std::size_t first = 0;
  std::size_t second = 0;
  LoggedRun run;
};
std::optional<SharedRun> findSharedRun(std::span<const TallyRun* const> tallies);

// The run as a message tells it: "web1, from 2026-11-01T00:00:00 until
// 2026-11-02T00:00:00 UTC".
std::string describeRun(const LoggedRun& run);

}  // namespace geotally
