#include "totals/run_totals.h"

#include <algorithm>

#include "support/usable_cpus.h"
#include "tally/tally_file.h"
#include "totals/added_settings.h"
#include "totals/range_work.h"

namespace geotally {
namespace {

constexpr std::size_t kMaxThreads = 8;
// The run's own table is worth a thread for about this many entries.
constexpr std::size_t kTableEntriesPerThread = 4096;

std::size_t entriesOf(const TableParts& table) {
  std::size_t entries = 0;
  for (const std::unique_ptr<TablePart>& part : table) {
    for (const TallySection of : {TallySection::ipv4, TallySection::ipv6, TallySection::text}) {
      entries += part->size(of);
    }
  }
  return entries;
}

Status databaseRead(const GeoDatabase& db) {
  if (Status read = db.readFailure(); !read) {
    return std::unexpected(wrapError(read.error(), kRunFailureContext));
  }
  return {};
}

// The ranges' starts as keys that cutting IPv6 keys to networks of prefix
// bits keeps as they are, so that no range boundary falls inside a
// network: each network's keys fall in one range.
std::vector<TallyEntry> networkStarts(std::vector<TallyEntry> starts, unsigned prefix) {
  if (prefix >= TallySettings::kWholeAddress) return starts;
  for (TallyEntry& start : starts) {
    if (start.section == TallySection::ipv6) start.number = ipv6NetworkKey(start.number, prefix);
  }
  const auto same = [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) == 0; };
  starts.erase(std::unique(starts.begin(), starts.end(), same), starts.end());
  return starts;
}

Result<CountryTotals> addUpAndSave(const GeoDatabase& db, const TableParts& table,
                                   const RangeTallies& tallies, std::vector<TallyEntry> starts,
                                   std::size_t threads, const TallySave& save,
                                   const SourceAdjustments& adjustments) {
  Result<std::unique_ptr<TallyFile>> file = TallyFile::create(save.path, save.run);
  if (!file) return std::unexpected(wrapError(file.error(), "error writing tally"));
  Result<CountryTotals> totals =
      addUpAndWriteRanges(db, table, tallies, std::move(starts), threads, **file, adjustments);
  if (!totals) return totals;
  // A run that fails saves no tally either.
  if (Status read = databaseRead(db); !read) return std::unexpected(read.error());
  if (Status committed = (*file)->commit(); !committed) {
    return std::unexpected(wrapError(committed.error(), "error writing tally"));
  }
  return totals;
}

}  // namespace

Result<AddedTallies> AddedTallies::open(const std::vector<std::string>& paths,
                                        const RunSettings& run) {
  AddedTallies added;
  for (const std::string& path : paths) {
    Result<std::unique_ptr<TallyReader>> tally = TallyReader::open(path);
    if (!tally) return std::unexpected(wrapError(tally.error(), "error reading tally"));
    added.tallies_.push_back(std::move(*tally));
  }
  if (Status usable = added.check(paths, run); !usable) return std::unexpected(usable.error());
  return added;
}

Status AddedTallies::check(const std::vector<std::string>& paths, const RunSettings& run) {
  std::vector<const TallyRun*> runs;
  for (const std::unique_ptr<TallyReader>& tally : tallies_) runs.push_back(&tally->run());
  if (const std::optional<SharedRun> shared = findSharedRun(runs)) {
    return std::unexpected(Error("error adding tallies: " + paths[shared->first] + " and " +
                                 paths[shared->second] + " hold the same run (" +
                                 describeRun(shared->run) + ")"));
  }
  if (Status crawlers = checkCrawlerSettings(paths, runs, run); !crawlers) return crawlers;
  Result<unsigned> prefix = chooseIpv6Prefix(paths, runs, run);
  if (!prefix) return std::unexpected(prefix.error());
  if (Status whole = checkExclusionsWhole(paths, runs, run); !whole) return whole;

  ipv6Prefix_ = *prefix;
  excluded_ = run.excluded;
  // The clients no source counts: those the run leaves out, with those
  // every tally left out when there are no logs, which leave out only the
  // run's.
  std::optional<AddressRanges> leftOutByAll;
  for (const TallyRun* held : runs) {
    leftOutByAll = leftOutByAll ? AddressRanges::intersect(*leftOutByAll, held->settings.excluded)
                                : held->settings.excluded;
  }
  sum_.crawlers = run.crawlers;
  sum_.ipv6Prefix = ipv6Prefix_;
  sum_.excluded = excluded_;
  if (run.logs == RunSettings::Logs::none && leftOutByAll) {
    sum_.excluded = AddressRanges::unite(excluded_, *leftOutByAll);
  }
  return {};
}

SourceAdjustments AddedTallies::adjustments() const {
  SourceAdjustments adjustments;
  adjustments.table.ipv6Prefix = ipv6Prefix_;
  const SourceAdjustment tally{excluded_.empty() ? nullptr : &excluded_, ipv6Prefix_};
  adjustments.tallies.assign(tallies_.size(), tally);
  return adjustments;
}

Result<ReturningTallies> ReturningTallies::open(const std::vector<std::string>& paths,
                                                unsigned ipv6Prefix) {
  ReturningTallies returning;
  std::vector<const TallyRun*> runs;
  for (const std::string& path : paths) {
    Result<std::unique_ptr<TallyReader>> tally = TallyReader::open(path);
    if (!tally) return std::unexpected(wrapError(tally.error(), "error reading tally"));
    runs.push_back(&(*tally)->run());
    returning.tallies_.push_back(std::move(*tally));
  }
  if (Status cut = checkReturningPrefix(paths, runs, ipv6Prefix); !cut) {
    return std::unexpected(cut.error());
  }
  return returning;
}

std::optional<TallyRun> AddedTallies::runs() const {
  std::optional<TallyRun> all;
  for (const std::unique_ptr<TallyReader>& tally : tallies_) {
    all = all ? combineRuns(*all, tally->run()) : tally->run();
  }
  return all;
}

std::size_t defaultTotalsThreads() { return std::clamp<std::size_t>(usableCpus(), 1, kMaxThreads); }

std::size_t tableThreads(std::size_t entries, std::size_t threads) {
  const std::size_t most = std::max<std::size_t>(threads, 1);
  return std::clamp<std::size_t>(entries / kTableEntriesPerThread, 1, most);
}

Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                    const AddedTallies& tallies, const ReturningTallies& returning,
                                    const std::optional<TallySave>& save, std::size_t threads) {
  if (threads == 0) threads = defaultTotalsThreads();
  const SourceAdjustments adjustments = tallies.adjustments();
  // The table's parts share no key: alone, they need no merge, and their
  // walk along the database goes part by part through each block. Telling
  // returning visitors needs every range's keys in order; cut to networks,
  // the parts share keys, which a merge adds up.
  const RangeUse use = tallies.empty() && returning.empty() && !save && !adjustments.table.any()
                           ? RangeUse::walk
                           : RangeUse::merge;
  if (use == RangeUse::walk) {
    threads = tableThreads(entriesOf(table), threads);
  }
  const RangeTallies read{tallies.tallies(), returning.tallies()};
  std::vector<TallyEntry> starts =
      networkStarts(rangeStarts(table, read, threads, use), tallies.ipv6Prefix());
  if (save) return addUpAndSave(db, table, read, std::move(starts), threads, *save, adjustments);
  Result<CountryTotals> totals =
      addUpRanges(db, table, read, std::move(starts), use, threads, adjustments);
  if (!totals) return totals;
  if (Status read = databaseRead(db); !read) return std::unexpected(read.error());
  return totals;
}

}  // namespace geotally
