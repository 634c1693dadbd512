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
Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                    const AddedTallies& tallies,
                                    const std::optional<TallySave>& save,
                                    std::size_t threads = 0);

}  // namespace geotally
