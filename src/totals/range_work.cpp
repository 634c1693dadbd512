#include "totals/range_work.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "support/thread_group.h"
#include "tally/merged_entries.h"
#include "totals/entry_resolver.h"
#include "totals/returning_keys.h"

namespace geotally {
namespace {

// Ranges taken ahead of the one written, at most, for each thread: enough
// that a thread seldom waits for the writer.
constexpr std::size_t kAheadPerThread = 3;
// A range's entries are handed to the writer in chunks of this many; those
// of ranges after the one written are held up to this many bytes, so that
// what waits to be written stays small, however large the ranges.
constexpr std::size_t kChunkEntries = std::size_t{1} << 15;
constexpr std::size_t kHeldBytes = std::size_t{16} << 20;

// About what an entry of numbers takes, at most, in most tallies: a key of
// a few bytes, two counts of one to three.
constexpr std::size_t kBytesPerEntry = 10;

// A stretch of a range's entries, encoded: numbers, or whole blocks of
// texts.
using Chunk = std::variant<EncodedRun, EncodedBlocks>;

std::size_t sizeOf(const Chunk& chunk) {
  return std::visit([](const auto& encoded) { return encoded.bytes.size(); }, chunk);
}

EncodedRun emptyRun(TallySection section) {
  EncodedRun run(section);
  // Room for what most entries take, so that the run seldom moves.
  run.bytes.reserve(kChunkEntries * kBytesPerEntry);
  run.marks.reserve(kChunkEntries / EncodedRun::kMarkStride);
  return run;
}

// A range's entries, of any of the sections, encoded into chunks for the
// writer: runs of numbers, a section at a time, and whole blocks of texts.
class RangeEncoder {
 public:
  // Adds entry, after handing on the chunk it does not fit in, if any: one
  // that is full, or of another section. False when hand gives false.
  template <typename Hand>
  bool add(const TallyEntry& entry, Hand hand) {
    const bool handOn = entries_ > 0 && (entry.section != section_ || isFull());
    if (handOn && !hand(take(TallyWriter::OpenBlock::keep))) return false;
    section_ = entry.section;
    if (section_ == TallySection::text) {
      texts_.add(entry);
    } else {
      if (entries_ == 0) run_ = emptyRun(section_);
      run_.add(entry);
    }
    ++entries_;
    return true;
  }
  // Hands on what is left once every entry is added.
  template <typename Hand>
  bool finish(Hand hand) {
    return entries_ == 0 || hand(take(TallyWriter::OpenBlock::close));
  }

 private:
  bool isFull() {
    return section_ == TallySection::text
               ? texts_.pending().size() >= kChunkEntries * kBytesPerEntry
               : run_.entries == kChunkEntries;
  }
  // The chunk of the entries added since the last; the texts' open block
  // too when told to close it.
  Chunk take(TallyWriter::OpenBlock open) {
    entries_ = 0;
    if (section_ == TallySection::text) return texts_.takeBlocks(open);
    return std::exchange(run_, EncodedRun(section_));
  }

  TallySection section_ = TallySection::ipv4;  // of the entries added last
  EncodedRun run_{TallySection::ipv4};
  TallyWriter texts_ = TallyWriter::blocksOnly();
  std::size_t entries_ = 0;  // added since the last chunk was taken
};

// What a range reads: the table's entries in it, and the tallies through
// readers of their own, which start at the range's first block: those added
// and those that tell returning visitors.
struct RangeSources {
  TableParts table;
  OpenTallies tallies;
  OpenTallies returning;
};

// The ranges of one resolution, between the threads that make them (read,
// resolve and, to save them, encode them) and the one that writes them, in
// order. A range's chunks are written as they come; those of ranges after
// the one written wait, within a bound.
class RangeWork {
 public:
  enum class Encoding { none, forWriter };

  // Cuts the table's parts into the ranges on up to `threads` threads.
  RangeWork(const GeoDatabase& db, const TableParts& table, const RangeTallies& tallies,
            std::vector<TallyEntry> starts, RangeUse use, Encoding encoding, std::size_t threads,
            const SourceAdjustments& adjustments)
      : use_(use),
        encoding_(encoding),
        db_(db),
        tallies_(tallies),
        adjustments_(adjustments),
        starts_(std::move(starts)),
        skips_(rangeSkips(tallies.added, starts_)),
        returningSkips_(rangeSkips(tallies.returning, starts_)),
        tableByRange_(table.size()),
        ranges_(starts_.size()) {
    std::atomic<std::size_t> next = 0;
    shareOut(std::min(threads, table.size()), [&] {
      for (std::size_t p; (p = next.fetch_add(1)) < table.size();) {
        tableByRange_[p] = table[p]->split(starts_);
      }
    });
    assert(!starts_.empty());
    assert(use == RangeUse::merge || (tallies.empty() && encoding == Encoding::none));
    assert(use == RangeUse::merge || !adjustments.table.any());
    assert(adjustments.tallies.empty() || adjustments.tallies.size() == tallies.added.size());
  }

  std::size_t count() const { return starts_.size(); }

  // Reads a range, resolves it into resolver and encodes it, handing its
  // chunks on as they fill; false once the work has stopped.
  bool make(std::size_t range, EntryResolver& resolver) {
    RangeSources sources = open(range);
    RangeEncoder encoder;
    const auto handOn = [&](Chunk chunk) { return hand(range, std::move(chunk)); };
    const auto take = [&](const TallyEntry& entry, Visitor visitor) {
      resolver.add(entry, visitor);
      return encoding_ == Encoding::none || encoder.add(entry, handOn);
    };
    if (use_ == RangeUse::walk) {
      const auto count = [&](const TallyEntry& entry) { return take(entry, Visitor::newcomer); };
      for (const std::unique_ptr<TablePart>& part : sources.table) {
        if (Result<bool> read = readAll(*part, count); !read || !*read) return false;
      }
    } else {
      const Result<bool> read = merge(range, sources, take, resolver);
      if (!read) {
        return finish(range, std::unexpected(wrapError(read.error(), "error reading tally")));
      }
      if (!*read) return false;
    }
    if (!encoder.finish(handOn)) return false;
    return finish(range, Status{});
  }

  // Makes ranges until none is left or the writer stops, never more than
  // `ahead` past the one written, each into one resolver, whose totals are
  // added to the sum once the thread is done: totals per thread, not per
  // range, of which there are many more. What throws stops the writer too.
  void work(std::size_t ahead) {
    try {
      EntryResolver resolver(db_);
      while (true) {
        std::size_t range;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock,
                        [&] { return stopped_ || next_ == count() || next_ < writing_ + ahead; });
          if (stopped_ || next_ == count()) break;
          range = next_++;
        }
        if (!make(range, resolver)) break;
      }
      addToSum(resolver.finish());
    } catch (...) {
      stop();
      throw;
    }
  }

  void addToSum(const CountryTotals& totals) {
    std::lock_guard lock(mutex_);
    sum_.addAll(totals);
  }

  // Once every range is made: the totals of them all, or the failure of
  // the first range that failed.
  Result<CountryTotals> totals() {
    std::lock_guard lock(mutex_);
    for (const Range& range : ranges_) {
      assert(range.made.has_value());
      if (!*range.made) return std::unexpected(range.made->error());
    }
    return std::move(sum_);
  }

  // What the writer finds next in the range being written.
  struct ForWriter {
    enum class What { chunk, rangeMade, stopped } what = What::stopped;
    std::optional<Chunk> chunk;  // a chunk to write
    Status made;                 // once the range is made: whether it could be
  };
  ForWriter take() {
    std::unique_lock lock(mutex_);
    Range& range = ranges_[writing_];
    changed_.wait(lock, [&] { return stopped_ || !range.chunks.empty() || range.made; });
    ForWriter next;
    if (!range.chunks.empty()) {
      next.what = ForWriter::What::chunk;
      next.chunk = std::move(range.chunks.front());
      range.chunks.pop_front();
      held_ -= sizeOf(*next.chunk);
      lock.unlock();
      changed_.notify_all();
    } else if (range.made) {
      next.what = ForWriter::What::rangeMade;
      next.made = *range.made;
    }
    return next;
  }

  // The range being written is done with.
  void written() {
    {
      std::lock_guard lock(mutex_);
      ++writing_;
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Range {
    std::deque<Chunk> chunks;    // made, not written yet
    std::optional<Status> made;  // once made
  };

  // The sources of a merge, each wrapped as its adjustment asks, and the
  // wrappers, which must outlive the merge.
  struct Adjusted {
    std::vector<EntrySource*> sources;
    std::vector<std::unique_ptr<AdjustedEntries>> wrappers;

    void add(EntrySource& source, const SourceAdjustment& adjustment) {
      if (!adjustment.any()) return sources.push_back(&source);
      wrappers.push_back(std::make_unique<AdjustedEntries>(source, adjustment));
      sources.push_back(wrappers.back().get());
    }
    std::uint64_t requestsLeftOut() const {
      std::uint64_t requests = 0;
      for (const std::unique_ptr<AdjustedEntries>& wrapper : wrappers) {
        requests += wrapper->requestsLeftOut();
      }
      return requests;
    }
  };

  // The range's counted sources, as the run's settings adjust them.
  Adjusted countedSources(const RangeSources& sources) const {
    Adjusted counted;
    for (const std::unique_ptr<TablePart>& part : sources.table) {
      counted.add(*part, adjustments_.table);
    }
    for (std::size_t t = 0; t < sources.tallies.size(); ++t) {
      counted.add(*sources.tallies[t],
                  adjustments_.tallies.empty() ? SourceAdjustment{} : adjustments_.tallies[t]);
    }
    return counted;
  }

  // The returning tallies of the range, their keys cut to the run's
  // networks, so that a network is returning when any address of it was
  // seen; nothing of them is left out, since they count nothing.
  Adjusted returningSources(const RangeSources& sources) const {
    Adjusted returning;
    const SourceAdjustment cut{nullptr, adjustments_.table.ipv6Prefix};
    for (const std::unique_ptr<TallyReader>& tally : sources.returning) returning.add(*tally, cut);
    return returning;
  }

  // Merges the range's sources, giving take each entry counted and whether
  // a returning tally holds its key, until take gives false (then false);
  // every block the range reads is checked, and what the adjustments left
  // out is counted into resolver.
  template <typename Take>
  Result<bool> merge(std::size_t range, const RangeSources& sources, const Take& take,
                     EntryResolver& resolver) const {
    Adjusted counted = countedSources(sources);
    // The table's entries are cut to the range already; a tally's reader
    // starts at the block that holds the range's first key.
    const std::optional<TallyEntry> from = starts_[range];
    const std::optional<TallyEntry> to = end(range);
    const bool cut = tallies_.added.empty();
    MergedEntries merged(std::move(counted.sources), cut ? std::nullopt : from,
                         cut ? std::nullopt : to);
    Result<bool> read;
    if (sources.returning.empty()) {
      read =
          readAll(merged, [&](const TallyEntry& entry) { return take(entry, Visitor::newcomer); });
    } else {
      Adjusted seen = returningSources(sources);
      ReturningKeys returning(std::move(seen.sources), from, to);
      read = readAll(merged, [&](const TallyEntry& entry) {
        if (returning.holds(entry)) return take(entry, Visitor::returning);
        return !returning.failed() && take(entry, Visitor::newcomer);
      });
      if (returning.failed() || (read && *read)) {
        if (Status rest = returning.readRest(); !rest) return std::unexpected(rest.error());
      }
    }
    if (read && *read) read = checkLastBlocks(sources);
    resolver.leaveOut(counted.requestsLeftOut());
    return read;
  }

  // The first key past the range; none for the last.
  std::optional<TallyEntry> end(std::size_t range) const {
    if (range + 1 < starts_.size()) return starts_[range + 1];
    return std::nullopt;
  }

  // The range's sources; once only for each range.
  RangeSources open(std::size_t range) {
    RangeSources sources;
    for (TableParts& part : tableByRange_) sources.table.push_back(std::move(part[range]));
    sources.tallies = rangeReaders(tallies_.added, range > 0 ? &skips_[range] : nullptr);
    sources.returning =
        rangeReaders(tallies_.returning, range > 0 ? &returningSkips_[range] : nullptr);
    return sources;
  }

  // Gives every entry of source to take, until take gives false (the work
  // has stopped): then false.
  template <typename Take>
  static Result<bool> readAll(EntrySource& source, const Take& take) {
    TallyEntry entry;
    while (true) {
      Result<bool> more = source.next(entry);
      if (!more) return std::unexpected(more.error());
      if (!*more) return true;
      if (!take(entry)) return false;
    }
  }

  // Checks the blocks that the range's tally readers stopped inside of: the
  // merge ends at the first entry past the range, before a block's end.
  static Result<bool> checkLastBlocks(const RangeSources& sources) {
    for (const OpenTallies* tallies : {&sources.tallies, &sources.returning}) {
      for (const std::unique_ptr<TallyReader>& tally : *tallies) {
        if (Status checked = tally->checkRestOfBlock(); !checked) {
          return std::unexpected(checked.error());
        }
      }
    }
    return true;
  }

  // Hands a chunk of range on: at once for the range being written, else
  // once the chunks held are few enough.
  bool hand(std::size_t range, Chunk chunk) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || range == writing_ || held_ < kHeldBytes; });
      if (stopped_) return false;
      held_ += sizeOf(chunk);
      ranges_[range].chunks.push_back(std::move(chunk));
    }
    changed_.notify_all();
    return true;
  }

  bool finish(std::size_t range, Status made) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      ranges_[range].made = std::move(made);
    }
    changed_.notify_all();
    return true;
  }

  const RangeUse use_;
  const Encoding encoding_;
  const GeoDatabase& db_;
  const RangeTallies tallies_;
  const SourceAdjustments& adjustments_;
  const std::vector<TallyEntry> starts_;
  // For each range, where the tallies' readers start: the added ones' and
  // the returning ones'.
  const RangeSkips skips_;
  const RangeSkips returningSkips_;
  // Each part of the table cut into the ranges: tableByRange_[p][r] for
  // part p and range r, taken by the range's maker.
  std::vector<TableParts> tableByRange_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::vector<Range> ranges_;
  std::size_t next_ = 0;     // the first range not taken
  std::size_t writing_ = 0;  // the range being written
  std::size_t held_ = 0;     // bytes of the chunks made and not written
  bool stopped_ = false;
  CountryTotals sum_;  // of the threads done
};

std::unexpected<Error> writeError(const Error& error) {
  return std::unexpected(wrapError(error, "error writing tally"));
}

Status write(const Chunk& chunk, TallyFile& file) {
  const Status added = std::holds_alternative<EncodedRun>(chunk)
                           ? file.addRun(std::get<EncodedRun>(chunk))
                           : file.addBlocks(std::get<EncodedBlocks>(chunk));
  if (!added) return writeError(added.error());
  return {};
}

// Writes the range being written into file; none once the work has stopped
// (a thread failed, for join to tell).
std::optional<Status> writeRange(RangeWork& work, TallyFile& file) {
  while (true) {
    RangeWork::ForWriter next = work.take();
    switch (next.what) {
      case RangeWork::ForWriter::What::stopped:
        return std::nullopt;
      case RangeWork::ForWriter::What::chunk:
        if (Status written = write(*next.chunk, file); !written) return written;
        break;
      case RangeWork::ForWriter::What::rangeMade:
        if (!next.made) return next.made;
        work.written();
        return Status{};
    }
  }
}

// Stops the work when the writer leaves, whichever way.
struct StopOnExit {
  RangeWork& work;
  ~StopOnExit() { work.stop(); }
};

}  // namespace

Result<CountryTotals> addUpRanges(const GeoDatabase& db, const TableParts& table,
                                  const RangeTallies& tallies, std::vector<TallyEntry> starts,
                                  RangeUse use, std::size_t threads,
                                  const SourceAdjustments& adjustments) {
  RangeWork work(db, table, tallies, std::move(starts), use, RangeWork::Encoding::none, threads,
                 adjustments);
  // With no writer to wait for, each thread takes the next range there is.
  shareOut(std::min(threads, work.count()), [&] { work.work(work.count()); });
  return work.totals();
}

Result<CountryTotals> addUpAndWriteRanges(const GeoDatabase& db, const TableParts& table,
                                          const RangeTallies& tallies,
                                          std::vector<TallyEntry> starts, std::size_t threads,
                                          TallyFile& file, const SourceAdjustments& adjustments) {
  RangeWork work(db, table, tallies, std::move(starts), RangeUse::merge,
                 RangeWork::Encoding::forWriter, threads, adjustments);
  Status written;
  ThreadGroup group;
  group.startUpTo(threads, [&] { work.work(kAheadPerThread * threads); });
  {
    const StopOnExit stopOnExit{work};
    // Without a thread of its own, this one makes every range.
    std::optional<EntryResolver> resolver;
    if (group.size() == 0) resolver.emplace(db);
    for (std::size_t range = 0; range < work.count() && written; ++range) {
      if (resolver) work.make(range, *resolver);
      const std::optional<Status> done = writeRange(work, file);
      if (!done) break;
      written = *done;
    }
    if (resolver) work.addToSum(resolver->finish());
  }
  group.join();
  if (!written) return std::unexpected(written.error());
  return work.totals();
}

}  // namespace geotally
