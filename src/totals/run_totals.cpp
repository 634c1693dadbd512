#include "totals/run_totals.h"

#include <algorithm>

#include "support/usable_cpus.h"
#include "tally/tally_file.h"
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

Result<CountryTotals> addUpAndSave(const GeoDatabase& db, const TableParts& table,
                                   const RangeTallies& tallies, std::vector<TallyEntry> starts,
                                   std::size_t threads, const TallySave& save) {
  Result<std::unique_ptr<TallyFile>> file = TallyFile::create(save.path, save.run);
  if (!file) return std::unexpected(wrapError(file.error(), "error writing tally"));
  Result<CountryTotals> totals =
      addUpAndWriteRanges(db, table, tallies, std::move(starts), threads, **file);
  if (!totals) return totals;
  // A run that fails saves no tally either.
  if (Status read = databaseRead(db); !read) return std::unexpected(read.error());
  if (Status committed = (*file)->commit(); !committed) {
    return std::unexpected(wrapError(committed.error(), "error writing tally"));
  }
  return totals;
}

}  // namespace

Result<AddedTallies> AddedTallies::open(const std::vector<std::string>& paths) {
  AddedTallies added;
  std::vector<const TallyRun*> runs;
  for (const std::string& path : paths) {
    Result<std::unique_ptr<TallyReader>> tally = TallyReader::open(path);
    if (!tally) return std::unexpected(wrapError(tally.error(), "error reading tally"));
    added.tallies_.push_back(std::move(*tally));
    runs.push_back(&added.tallies_.back()->run());
  }
  if (const std::optional<SharedRun> shared = findSharedRun(runs)) {
    return std::unexpected(Error("error adding tallies: " + paths[shared->first] + " and " +
                                 paths[shared->second] + " hold the same run (" +
                                 describeRun(shared->run) + ")"));
  }
  return added;
}

Result<ReturningTallies> ReturningTallies::open(const std::vector<std::string>& paths) {
  ReturningTallies returning;
  for (const std::string& path : paths) {
    Result<std::unique_ptr<TallyReader>> tally = TallyReader::open(path);
    if (!tally) return std::unexpected(wrapError(tally.error(), "error reading tally"));
    returning.tallies_.push_back(std::move(*tally));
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

std::size_t defaultTotalsThreads() {
  return std::clamp<std::size_t>(usableCpus(), 1, kMaxThreads);
}

std::size_t tableThreads(std::size_t entries, std::size_t threads) {
  const std::size_t most = std::max<std::size_t>(threads, 1);
  return std::clamp<std::size_t>(entries / kTableEntriesPerThread, 1, most);
}

Result<CountryTotals> countryTotals(const GeoDatabase& db, const TableParts& table,
                                    const AddedTallies& tallies,
                                    const ReturningTallies& returning,
                                    const std::optional<TallySave>& save, std::size_t threads) {
  if (threads == 0) threads = defaultTotalsThreads();
  // The table's parts share no key: alone, they need no merge, and their
  // walk along the database goes part by part through each block. Telling
  // returning visitors needs every range's keys in order.
  const RangeUse use =
      tallies.empty() && returning.empty() && !save ? RangeUse::walk : RangeUse::merge;
  if (use == RangeUse::walk) {
    threads = tableThreads(entriesOf(table), threads);
  }
  const RangeTallies read{tallies.tallies(), returning.tallies()};
  std::vector<TallyEntry> starts = rangeStarts(table, read, threads, use);
  if (save) return addUpAndSave(db, table, read, std::move(starts), threads, *save);
  Result<CountryTotals> totals = addUpRanges(db, table, read, std::move(starts), use, threads);
  if (!totals) return totals;
  if (Status read = databaseRead(db); !read) return std::unexpected(read.error());
  return totals;
}

}  // namespace geotally
