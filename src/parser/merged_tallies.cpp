#include "parser/merged_tallies.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include "parser/tally_resolver.h"
#include "support/descriptor_limit.h"
#include "support/thread_group.h"
#include "tally/key_split.h"
#include "tally/merged_entries.h"

namespace geotally {
namespace {

// A range is worth a thread of its own only with this many blocks (of about
// 3,500 entries each) to merge.
constexpr std::size_t kBlocksPerRange = 8;
constexpr std::size_t kRangesPerThread = 4;

// Hands each entry of the merged sources to take, in order; stops at the
// first failure, of reading or of take.
template <typename Take>
Status forEachMerged(MergedEntries& merged, Take take) {
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    if (!more) return std::unexpected(wrapError(more.error(), "error reading tally"));
    if (!*more) return {};
    if (Status taken = take(entry); !taken) return taken;
  }
}

// Every entry of merged, each resolved once.
Result<CountryTotals> resolveAll(const GeoDatabase& db, MergedEntries& merged) {
  TallyResolver resolver(db);
  const Status read = forEachMerged(merged, [&](const TallyEntry& entry) -> Status {
    resolver.add(entry);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return std::move(resolver.finish());
}

// The totals of pieces of work 0 to count - 1 added up, each piece's from
// totalsOf(piece), on up to `threads` threads that each take the next piece
// not taken yet: pieces that take longer than others even out. This thread
// is one of them; with no thread to spare, it takes every piece. A failure
// in a piece comes before those of the pieces after it.
template <typename TotalsOf>
Result<CountryTotals> addedUp(std::size_t count, std::size_t threads, TotalsOf totalsOf) {
  std::vector<std::optional<Result<CountryTotals>>> results(count);
  std::atomic<std::size_t> nextPiece{0};
  const auto takePieces = [&] {
    for (std::size_t piece; (piece = nextPiece.fetch_add(1)) < count;) {
      results[piece] = totalsOf(piece);
    }
  };
  {
    ThreadGroup group;
    for (std::size_t thread = 1; thread < std::min(threads, count); ++thread) {
      try {
        group.start(takePieces);
      } catch (const std::system_error&) {
        break;
      }
    }
    takePieces();
    group.join();
  }
  CountryTotals totals;
  for (std::optional<Result<CountryTotals>>& result : results) {
    if (!*result) return std::unexpected(result->error());
    totals.addAll(**result);
  }
  return totals;
}

// The keys between boundaries[range - 1] and boundaries[range] of the
// tallies, merged and resolved.
Result<CountryTotals> resolveRange(const GeoDatabase& db, const std::vector<std::string>& paths,
                                   const std::vector<TallyReader*>& readers,
                                   const std::vector<TallyEntry>& boundaries,
                                   const RangeSkips& skips, std::size_t range) {
  std::optional<TallyEntry> from;
  std::optional<TallyEntry> to;
  if (range > 0) from = boundaries[range - 1];
  if (range < boundaries.size()) to = boundaries[range];
  std::vector<std::unique_ptr<TallyReader>> own;
  std::vector<EntrySource*> sources;
  const std::vector<TallyReader::SkipPoint>* skip = range > 0 ? &skips[range - 1] : nullptr;
  if (Status opened = addRangeReaders(paths, readers, skip, own, sources); !opened) {
    return std::unexpected(opened.error());
  }
  MergedEntries merged(sources, from, to);
  return resolveAll(db, merged);
}

}  // namespace

Result<CountryTotals> resolveMerged(const GeoDatabase& db,
                                    const std::vector<EntrySource*>& sources) {
  MergedEntries merged(sources);
  return resolveAll(db, merged);
}

std::size_t tallyThreads(std::size_t threads, std::size_t tallies) {
  if (threads <= 1 || tallies == 0) return threads;
  return std::min(threads, std::max<std::size_t>(1, spareDescriptors() / tallies));
}

std::vector<TallyEntry> tallyBoundaries(const std::vector<TallyReader*>& readers,
                                        std::size_t threads) {
  if (threads <= 1) return {};
  KeySplit split;
  std::size_t blocks = 0;
  for (TallyReader* reader : readers) {
    const std::vector<BlockStart> starts = reader->blockStarts();
    blocks += starts.size();
    split.addTally(starts);
  }
  // More ranges than threads, so that a range that takes longer (IPv6
  // addresses take longer than IPv4 ones) leaves the others more to do.
  const std::size_t ranges = std::min(kRangesPerThread * threads, blocks / kBlocksPerRange);
  return ranges > 1 ? split.boundaries(ranges) : std::vector<TallyEntry>{};
}

RangeSkips rangeSkips(const std::vector<TallyReader*>& readers,
                      const std::vector<TallyEntry>& keys) {
  RangeSkips skips(keys.size(), std::vector<TallyReader::SkipPoint>(readers.size()));
  for (std::size_t t = 0; t < readers.size(); ++t) {
    const std::vector<TallyReader::SkipPoint> points = readers[t]->skipPoints(keys);
    for (std::size_t k = 0; k < keys.size(); ++k) skips[k][t] = points[k];
  }
  return skips;
}

Status addRangeReaders(const std::vector<std::string>& paths,
                       const std::vector<TallyReader*>& readers,
                       const std::vector<TallyReader::SkipPoint>* skips,
                       std::vector<std::unique_ptr<TallyReader>>& own,
                       std::vector<EntrySource*>& sources) {
  for (std::size_t t = 0; t < paths.size(); ++t) {
    TallyReader* reader = readers[t];
    if (skips != nullptr) {
      Result<std::unique_ptr<TallyReader>> opened = TallyReader::open(paths[t]);
      if (!opened) return std::unexpected(wrapError(opened.error(), "error reading tally"));
      own.push_back(std::move(*opened));
      reader = own.back().get();
      reader->skipTo((*skips)[t]);
    }
    sources.push_back(reader);
  }
  return {};
}

Result<CountryTotals> resolveTallies(const GeoDatabase& db, const std::vector<std::string>& paths,
                                     const std::vector<TallyReader*>& readers,
                                     std::size_t threads) {
  threads = tallyThreads(threads, readers.size());
  const std::vector<TallyEntry> boundaries = tallyBoundaries(readers, threads);
  if (boundaries.empty()) {
    return resolveMerged(db, std::vector<EntrySource*>(readers.begin(), readers.end()));
  }
  const RangeSkips skips = rangeSkips(readers, boundaries);
  return addedUp(boundaries.size() + 1, threads, [&](std::size_t range) {
    return resolveRange(db, paths, readers, boundaries, skips, range);
  });
}

}  // namespace geotally
