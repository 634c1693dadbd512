#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/geo_database.h"
#include "support/error.h"
#include "tally/tally_run.h"
#include "totals/adjusted_entries.h"
#include "totals/country_totals.h"
#include "totals/key_ranges.h"
#include "totals/table_part.h"

namespace geotally {

// What a run's failures say first, but for those of the tallies it reads
// or writes, which say so.
inline constexpr std::string_view kRunFailureContext = "error parsing log files";

// What a run asks of what it adds up: whether it leaves crawlers out, the
// clients it leaves out, and the networks it counts IPv6 clients by.
struct RunSettings {
  CrawlerSetting crawlers = CrawlerSetting::kept;
  AddressRanges excluded;
  // None: as the tallies count them, or by address.
  std::optional<unsigned> ipv6Prefix;
  // Whether the run reads logs too, which count IPv6 clients by address.
  enum class Logs { none, read } logs = Logs::none;
};

// The saved tallies a run adds, each opened once: every range of keys reads
// a tally through its one open file.
class AddedTallies {
 public:
  AddedTallies() = default;
  // The tallies at paths, none of them holding a run another holds, whose
  // requests would count twice, each made as the run can add it: "error
  // reading tally: ..." or "error adding tallies: A and B hold the same run
  // (...)", or a message that names the tallies and the settings that
  // cannot go together. A tally's crawler setting must be the run's, since
  // a tally holds no user agents; its IPv6 networks may be cut coarser, but
  // never finer, and only as --ipv6-prefix= asks when they differ from
  // another source's; the run's excluded IPv6 blocks must be whole
  // networks of every tally counted by networks.
  static Result<AddedTallies> open(const std::vector<std::string>& paths,
                                   const RunSettings& run = {});

  bool empty() const { return tallies_.empty(); }
  // The runs behind the tallies, taken together; none without any.
  std::optional<TallyRun> runs() const;
  const OpenTallies& tallies() const { return tallies_; }

  // The networks the run counts IPv6 clients by.
  unsigned ipv6Prefix() const { return ipv6Prefix_; }
  // What the run does to its own table's entries and to each tally's;
  // valid while this stays where it is.
  SourceAdjustments adjustments() const;
  // The settings of the tally of everything the run adds up: the run's
  // crawler setting and networks, and the clients of which no source
  // counts a request, those the run leaves out and those every tally
  // added left out (the logs leave out only the run's).
  TallySettings settingsOfSum() const { return sum_; }

 private:
  Status check(const std::vector<std::string>& paths, const RunSettings& run);

  OpenTallies tallies_;
  AddressRanges excluded_;  // the run's, left out of every tally
  unsigned ipv6Prefix_ = TallySettings::kWholeAddress;
  TallySettings sum_;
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
  // opened or whose header is damaged, and "error adding tallies: ..." for
  // one that counts IPv6 clients by networks coarser than ipv6Prefix, the
  // run's, to which each is cut.
  static Result<ReturningTallies> open(const std::vector<std::string>& paths,
                                       unsigned ipv6Prefix = TallySettings::kWholeAddress);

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
                                    const AddedTallies& tallies, const ReturningTallies& returning,
                                    const std::optional<TallySave>& save, std::size_t threads = 0);
// The same without returning tallies.
inline Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                           const AddedTallies& tallies,
                                           const std::optional<TallySave>& save,
                                           std::size_t threads = 0) {
  return countryTotals(db, table, tallies, ReturningTallies{}, save, threads);
}

}  // namespace geotally
