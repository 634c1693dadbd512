#include "tally/tally_run.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <random>

namespace geotally {
namespace {

bool idBefore(const LoggedRun& a, const LoggedRun& b) { return a.id < b.id; }

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

TallyRun combineRuns(const TallyRun& a, const TallyRun& b) {
  TallyRun both = a;
  both.start = std::min(a.start, b.start);
  both.end = a.end && b.end ? std::optional(std::max(*a.end, *b.end)) : std::nullopt;
  static_cast<CountedLines&>(both) += b;
  both.runs.clear();
  std::set_union(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end(),
                 std::back_inserter(both.runs), idBefore);
  return both;
}

LoggedRun newLoggedRun(Instant start, std::optional<Instant> end) {
  LoggedRun run;
  std::random_device random;
  for (std::size_t at = 0; at < run.id.size(); at += 4) {
    const std::uint32_t bits = random();
    for (std::size_t i = 0; i < 4; ++i) run.id[at + i] = static_cast<std::uint8_t>(bits >> 8 * i);
  }
  run.host = hostName();
  run.start = start;
  run.end = end;
  return run;
}

std::optional<SharedRun> findSharedRun(std::span<const TallyRun* const> tallies) {
  struct Held {
    const LoggedRun* run;
    std::size_t tally;
  };
  std::vector<Held> all;
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    for (const LoggedRun& run : tallies[t]->runs) all.push_back({&run, t});
  }
  // By identity, then by tally, so that the pair told is the first two
  // tallies, in their order, that hold the run.
  std::sort(all.begin(), all.end(), [](const Held& a, const Held& b) {
    return a.run->id != b.run->id ? a.run->id < b.run->id : a.tally < b.tally;
  });
  std::optional<SharedRun> found;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].run->id != all[i - 1].run->id) continue;
    const SharedRun shared{all[i - 1].tally, all[i].tally, *all[i].run};
    if (!found || std::pair(shared.first, shared.second) < std::pair(found->first, found->second)) {
      found = shared;
    }
  }
  return found;
}

std::string describeRun(const LoggedRun& run) {
  std::string text = run.host.empty() ? "an unknown host" : run.host;
  text += ", from " + formatInstant(run.start);
  if (run.end) text += " until " + formatInstant(*run.end);
  return text + " UTC";
}

}  // namespace geotally
