#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/geo_database.h"
#include "support/error.h"
#include "tally/tally_run.h"
#include "totals/country_totals.h"
#include "totals/key_ranges.h"
#include "totals/table_part.h"

namespace geotally {

// What a run's failures say first, but for those of the tallies it reads
// or writes, which say so.
inline constexpr std::string_view kRunFailureContext = "error parsing log files";

// The saved tallies a run adds, each opened once: every range of keys reads
// a tally through its one open file.
class AddedTallies {
 public:
  AddedTallies() = default;
  // The tallies at paths, none of them holding a run another holds, whose
  // requests would count twice: "error reading tally: ..." or "error adding
  // tallies: A and B hold the same run (...)".
  static Result<AddedTallies> open(const std::vector<std::string>& paths);

  bool empty() const { return tallies_.empty(); }
  // The runs behind the tallies, taken together; none without any.
  std::optional<TallyRun> runs() const;
  const OpenTallies& tallies() const { return tallies_; }

 private:
  OpenTallies tallies_;
};

// The saved tallies a run tells returning visitors by, each opened once and
// read, range by range, as the added ones are, but counted for nothing: an
// address of the run's is a returning visitor's when one of them holds it,
// a new visitor's otherwise. They may hold runs that the added tallies, or
// each other, hold too: nothing of theirs is added.
class ReturningTallies {
 public:
  ReturningTallies() = default;
  // The tallies at paths: "error reading tally: ..." for one that cannot be
  // opened or whose header is damaged.
  static Result<ReturningTallies> open(const std::vector<std::string>& paths);

  bool empty() const { return tallies_.empty(); }
  const OpenTallies& tallies() const { return tallies_; }

 private:
  OpenTallies tallies_;
};

// A tally of everything a run adds up, to be saved: where, and the runs it
// holds.
struct TallySave {
  std::string path;
  TallyRun run;
};

// As many threads as the machine lets the run use, up to what adding up
// gains from.
std::size_t defaultTotalsThreads();
// How many of at most `threads` threads a run's own table of as many
// entries is worth, to sort or to walk: one for every few thousand.
std::size_t tableThreads(std::size_t entries, std::size_t threads);

// The totals per country of a run's sources, its own table's parts (none
// without logs) and the tallies it adds, on up to `threads` threads (0: the
// default): the same as one run over all the logs behind them. Each
// distinct key is looked up once, in database order. With save, the tally
// of them all is written while they are added up and put in place once
// the totals are sure. Failures come as "error reading tally: ...", "error
// writing tally: ..." and, for the database's, "error parsing log files:
// ...".
//
// With returning tallies, every distinct key counted is also told as a
// returning visitor's or a new one's (Figures::returning); their keys that
// the run does not count count for nothing, and a tally saved holds none
// of them. Each is read whole, a merge's worth, and a damaged one fails
// the run as an added one does.
Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                    const AddedTallies& tallies,
                                    const ReturningTallies& returning,
                                    const std::optional<TallySave>& save,
                                    std::size_t threads = 0);
// The same without returning tallies.
inline Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                           const AddedTallies& tallies,
                                           const std::optional<TallySave>& save,
                                           std::size_t threads = 0) {
  return countryTotals(db, table, tallies, ReturningTallies{}, save, threads);
}

}  // namespace geotally
