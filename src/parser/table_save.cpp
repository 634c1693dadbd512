#include "parser/table_save.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "parser/tally_resolver.h"
#include "support/thread_group.h"
#include "tally/merged_entries.h"

namespace geotally {
namespace {

// A range of keys is worth a merge of its own with about this many entries.
constexpr std::size_t kRangeEntries = std::size_t{1} << 16;
// More ranges than threads, so that ranges that take longer even out, and
// that the writer starts early.
constexpr std::size_t kRangesPerThread = 4;
// Ranges done and not written yet, at most, for each thread: enough that a
// thread seldom waits for the writer, few enough to hold little.
constexpr std::size_t kAheadPerThread = 3;

// About what an entry of numbers takes, at most, in most tallies: a key of
// a few bytes, two counts of one to three.
constexpr std::size_t kBytesPerEntry = 10;

using Partitions = std::vector<std::unique_ptr<TableEntries>>;

// Where the ranges start: each section's least key, and for numbers keys
// between that share the section's entries out evenly, by the largest
// partition's (partitions are chosen by hash, so it is a fair sample of
// them all). The texts are one range: where their blocks end depends on
// every text before.
std::vector<TallyEntry> rangeStarts(const Partitions& partitions, std::size_t threads) {
  std::vector<TallyEntry> starts;
  for (const TallySection section : {TallySection::ipv4, TallySection::ipv6}) {
    starts.emplace_back().section = section;
    const auto largest = std::max_element(
        partitions.begin(), partitions.end(),
        [&](const auto& a, const auto& b) { return a->size(section) < b->size(section); });
    if (largest == partitions.end()) continue;
    const std::size_t entries = (*largest)->size(section) * partitions.size();
    const std::size_t parts =
        std::clamp<std::size_t>(entries / kRangeEntries, 1, kRangesPerThread * threads);
    for (const TallyEntry& key : (*largest)->splitKeys(section, parts)) {
      if (compareKeys(starts.back(), key) < 0) starts.push_back(key);
    }
  }
  starts.emplace_back().section = TallySection::text;
  return starts;
}

// One range merged, resolved and encoded.
struct Piece {
  explicit Piece(TallySection section) : numbers(section) {}

  Result<CountryTotals> totals;
  EncodedRun numbers;
  std::optional<TallyWriter> texts;  // for the range of texts: its blocks
};

Piece pieceOf(const GeoDatabase& db, const Partitions& partitions, const TallyEntry& from,
              const std::optional<TallyEntry>& to) {
  std::vector<std::unique_ptr<TableEntries>> within;
  std::vector<EntrySource*> sources;
  std::size_t entries = 0;
  for (const std::unique_ptr<TableEntries>& partition : partitions) {
    within.push_back(partition->between(from, to));
    sources.push_back(within.back().get());
    entries += within.back()->size(from.section);
  }
  MergedEntries merged(std::move(sources));
  TallyResolver resolver(db);
  Piece piece(from.section);
  if (from.section == TallySection::text) {
    piece.texts = TallyWriter::blocksOnly();
  } else {
    // Room for what most entries take, so that the run seldom moves.
    piece.numbers.bytes.reserve(entries * kBytesPerEntry);
    piece.numbers.marks.reserve(entries / EncodedRun::kMarkStride);
  }
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    if (!more) {
      piece.totals = std::unexpected(wrapError(more.error(), "error reading tally"));
      return piece;
    }
    if (!*more) break;
    resolver.add(entry);
    if (piece.texts) {
      piece.texts->add(entry);
    } else {
      piece.numbers.add(entry);
    }
  }
  piece.totals = std::move(resolver.finish());
  return piece;
}

// The ranges between the threads that make their pieces and the one that
// writes them, in order.
class Pieces {
 public:
  Pieces(const GeoDatabase& db, const Partitions& partitions, std::vector<TallyEntry> starts)
      : db_(db), partitions_(partitions), starts_(std::move(starts)), done_(starts_.size()) {}

  std::size_t count() const { return starts_.size(); }

  Piece make(std::size_t range) const {
    std::optional<TallyEntry> to;
    if (range + 1 < starts_.size()) to = starts_[range + 1];
    return pieceOf(db_, partitions_, starts_[range], to);
  }

  // Makes pieces until none is left or the writer stops, never more than
  // `ahead` past the one written. What throws stops the writer too.
  void work(std::size_t ahead) {
    try {
      while (true) {
        std::size_t range;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopped_ || next_ == count() || next_ < written_ + ahead; });
          if (stopped_ || next_ == count()) return;
          range = next_++;
        }
        Piece piece = make(range);
        {
          std::lock_guard lock(mutex_);
          done_[range].emplace(std::move(piece));
        }
        changed_.notify_all();
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // The piece of range, once made; none once the work has stopped.
  std::optional<Piece> take(std::size_t range) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || done_[range].has_value(); });
    return std::exchange(done_[range], std::nullopt);
  }

  void written() {
    {
      std::lock_guard lock(mutex_);
      ++written_;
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
  const GeoDatabase& db_;
  const Partitions& partitions_;
  const std::vector<TallyEntry> starts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::vector<std::optional<Piece>> done_;
  std::size_t next_ = 0;     // the first range not taken
  std::size_t written_ = 0;  // ranges written
  bool stopped_ = false;
};

std::unexpected<Error> writeError(const Error& error) {
  return std::unexpected(wrapError(error, "error writing tally"));
}

// Puts piece into file and its totals into totals.
Status write(Piece& piece, TallyFile& file, CountryTotals& totals) {
  if (!piece.totals) return std::unexpected(piece.totals.error());
  totals.addAll(*piece.totals);
  const Status added = piece.texts ? file.addBlocks(*piece.texts) : file.addRun(piece.numbers);
  if (!added) return writeError(added.error());
  return {};
}

// Stops the work when the writer leaves, whichever way.
struct StopOnExit {
  Pieces& pieces;
  ~StopOnExit() { pieces.stop(); }
};

}  // namespace

Result<CountryTotals> resolveAndSave(const GeoDatabase& db, const Partitions& partitions,
                                     std::size_t threads, TallyFile& file) {
  Pieces pieces(db, partitions, rangeStarts(partitions, threads));
  CountryTotals totals;
  Status written;
  {
    ThreadGroup group;
    for (std::size_t thread = 0; thread < threads; ++thread) {
      try {
        group.start([&] { pieces.work(kAheadPerThread * threads); });
      } catch (const std::system_error&) {
        break;
      }
    }
    const StopOnExit stopOnExit{pieces};
    for (std::size_t range = 0; range < pieces.count() && written; ++range) {
      // Without a thread of its own, this one makes every piece.
      std::optional<Piece> piece = group.size() == 0 ? pieces.make(range) : pieces.take(range);
      // None: a thread failed, for join to tell.
      if (!piece) break;
      written = write(*piece, file, totals);
      pieces.written();
    }
    pieces.stop();
    group.join();
  }
  if (!written) return std::unexpected(written.error());
  if (Status committed = file.commit(); !committed) return writeError(committed.error());
  return totals;
}

}  // namespace geotally
