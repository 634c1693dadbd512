#include "parser/merge_save.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "parser/tally_ranges.h"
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

using Partitions = std::vector<std::unique_ptr<TableEntries>>;

// Keys that split the entries of the table's sections of numbers into
// ranges of about as many each, by the largest partition's (partitions are
// chosen by hash, so it is a fair sample of them all), each section
// starting a range of its own.
std::vector<TallyEntry> tableSplit(const Partitions& partitions, std::size_t threads) {
  std::vector<TallyEntry> keys;
  for (const TallySection section : {TallySection::ipv4, TallySection::ipv6}) {
    const auto largest = std::max_element(
        partitions.begin(), partitions.end(),
        [&](const auto& a, const auto& b) { return a->size(section) < b->size(section); });
    if (largest == partitions.end()) break;
    keys.emplace_back().section = section;
    const std::size_t entries = (*largest)->size(section) * partitions.size();
    const std::size_t parts =
        std::clamp<std::size_t>(entries / kRangeEntries, 1, kRangesPerThread * threads);
    const std::vector<TallyEntry> split = (*largest)->splitKeys(section, parts);
    keys.insert(keys.end(), split.begin(), split.end());
  }
  return keys;
}

// Where the ranges start: the least key, and keys of numbers between that
// split the table's entries and the tallies'. A range may hold entries of
// several sections, but the texts all fall in the last one: where their
// blocks end depends on every text before. On one thread with tallies, one
// range: ranges would gain that thread nothing, and a range that stops
// inside a tally's block reads the rest of it to check it, which the next
// range reads again.
std::vector<TallyEntry> rangeStarts(const Partitions& partitions,
                                    const std::vector<TallyReader*>& readers,
                                    std::size_t threads) {
  if (threads <= 1 && !readers.empty()) return {TallyEntry{}};
  std::vector<TallyEntry> starts = tableSplit(partitions, threads);
  const std::vector<TallyEntry> tallies = tallyBoundaries(readers, threads);
  starts.insert(starts.end(), tallies.begin(), tallies.end());
  std::erase_if(starts, [](const TallyEntry& key) { return key.section == TallySection::text; });
  starts.emplace_back();  // the least key
  const auto before = [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) < 0; };
  std::sort(starts.begin(), starts.end(), before);
  const auto same = [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) == 0; };
  starts.erase(std::unique(starts.begin(), starts.end(), same), starts.end());
  return starts;
}

// What a range merges: the table's entries in it, and the tallies through
// readers of its own, which start at the range's first block.
struct RangeSources {
  std::vector<std::unique_ptr<TableEntries>> table;
  std::vector<std::unique_ptr<TallyReader>> tallies;
  std::vector<EntrySource*> all;
};

RangeSources openRange(const Partitions& partitions, const std::vector<TallyReader*>& readers,
                       const TallyEntry& from, const std::optional<TallyEntry>& to,
                       const std::vector<TallyReader::SkipPoint>* skips) {
  RangeSources sources;
  for (const std::unique_ptr<TableEntries>& partition : partitions) {
    sources.table.push_back(partition->between(from, to));
    sources.all.push_back(sources.table.back().get());
  }
  sources.tallies = rangeReaders(readers, skips);
  for (const std::unique_ptr<TallyReader>& reader : sources.tallies) {
    sources.all.push_back(reader.get());
  }
  return sources;
}

// Checks the blocks that the range's tally readers stopped inside of: the
// merge ends at the first entry past the range, before a block's end.
Status checkLastBlocks(const RangeSources& sources) {
  for (const std::unique_ptr<TallyReader>& reader : sources.tallies) {
    if (Status checked = reader->checkRestOfBlock(); !checked) return checked;
  }
  return {};
}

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
    if (entries_ > 0 && (entry.section != section_ || isFull()) && !hand(take(false))) {
      return false;
    }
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
    return entries_ == 0 || hand(take(true));
  }

 private:
  bool isFull() {
    return section_ == TallySection::text
               ? texts_.pending().size() >= kChunkEntries * kBytesPerEntry
               : run_.entries == kChunkEntries;
  }
  // The chunk of the entries added since the last; with last, the texts'
  // open block too.
  Chunk take(bool last) {
    entries_ = 0;
    if (section_ == TallySection::text) return texts_.takeBlocks(last);
    return std::exchange(run_, EncodedRun(section_));
  }

  TallySection section_ = TallySection::ipv4;  // of the entries added last
  EncodedRun run_{TallySection::ipv4};
  TallyWriter texts_ = TallyWriter::blocksOnly();
  std::size_t entries_ = 0;  // added since the last chunk was taken
};

// The ranges between the threads that merge, resolve and encode them and
// the one that writes them, in order. A range's chunks are written as they
// come; those of ranges after the one written wait, within a bound.
class Pieces {
 public:
  // Without encode, the ranges are merged and resolved alone.
  Pieces(const GeoDatabase& db, const Partitions& partitions,
         const std::vector<TallyReader*>& readers, std::vector<TallyEntry> starts, bool encode)
      : encode_(encode),
        db_(db),
        partitions_(partitions),
        readers_(readers),
        starts_(std::move(starts)),
        skips_(rangeSkips(readers, starts_)),
        ranges_(starts_.size()) {}

  std::size_t count() const { return starts_.size(); }

  // Merges, resolves and encodes a range, handing its chunks on as they
  // fill; false once the work has stopped.
  bool make(std::size_t range) {
    const TallyEntry& from = starts_[range];
    std::optional<TallyEntry> to;
    if (range + 1 < starts_.size()) to = starts_[range + 1];
    const std::vector<TallyReader::SkipPoint>* skips = range > 0 ? &skips_[range] : nullptr;
    RangeSources sources = openRange(partitions_, readers_, from, to, skips);
    // The table's entries are cut to the range already; a tally's reader
    // starts at the block that holds from.
    const bool cut = readers_.empty();
    MergedEntries merged(std::move(sources.all), cut ? std::nullopt : std::optional(from),
                         cut ? std::nullopt : to);
    TallyResolver resolver(db_);
    RangeEncoder encoder;
    const auto handOn = [&](Chunk chunk) { return hand(range, std::move(chunk)); };
    TallyEntry entry;
    while (true) {
      Result<bool> more = merged.next(entry);
      if (!more) return finish(range, std::unexpected(wrapError(more.error(), "error reading tally")));
      if (!*more) break;
      resolver.add(entry);
      if (!encode_) continue;
      if (!encoder.add(entry, handOn)) return false;
    }
    if (Status checked = checkLastBlocks(sources); !checked) {
      return finish(range, std::unexpected(wrapError(checked.error(), "error reading tally")));
    }
    if (!encoder.finish(handOn)) return false;
    return finish(range, std::move(resolver.finish()));
  }

  // Makes ranges until none is left or the writer stops, never more than
  // `ahead` past the one written. What throws stops the writer too.
  void work(std::size_t ahead) {
    try {
      while (true) {
        std::size_t range;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock,
                        [&] { return stopped_ || next_ == count() || next_ < writing_ + ahead; });
          if (stopped_ || next_ == count()) return;
          range = next_++;
        }
        if (!make(range)) return;
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // Once every range is made: their totals added up, or the failure of the
  // first range that failed.
  Result<CountryTotals> totals() {
    std::lock_guard lock(mutex_);
    CountryTotals all;
    for (Range& range : ranges_) {
      if (!*range.totals) return std::unexpected(range.totals->error());
      all.addAll(**range.totals);
    }
    return all;
  }

  // The next chunk of the range being written, or its totals once it has
  // no more; none once the work has stopped.
  std::optional<std::variant<Chunk, Result<CountryTotals>>> take() {
    std::unique_lock lock(mutex_);
    Range& range = ranges_[writing_];
    changed_.wait(lock, [&] { return stopped_ || !range.chunks.empty() || range.totals; });
    if (!range.chunks.empty()) {
      Chunk chunk = std::move(range.chunks.front());
      range.chunks.pop_front();
      held_ -= sizeOf(chunk);
      lock.unlock();
      changed_.notify_all();
      return chunk;
    }
    if (range.totals) return std::move(*range.totals);
    return std::nullopt;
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
    std::deque<Chunk> chunks;  // made, not written yet
    std::optional<Result<CountryTotals>> totals;  // once made
  };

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

  bool finish(std::size_t range, Result<CountryTotals> totals) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      ranges_[range].totals = std::move(totals);
    }
    changed_.notify_all();
    return true;
  }

  const bool encode_;
  const GeoDatabase& db_;
  const Partitions& partitions_;
  const std::vector<TallyReader*>& readers_;
  const std::vector<TallyEntry> starts_;
  const RangeSkips skips_;  // for each range, where the tallies' readers start
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::vector<Range> ranges_;
  std::size_t next_ = 0;     // the first range not taken
  std::size_t writing_ = 0;  // the range being written
  std::size_t held_ = 0;     // bytes of the chunks made and not written
  bool stopped_ = false;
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

// Writes the range being written into file and adds its totals to totals;
// none once the work has stopped (a thread failed, for join to tell).
std::optional<Status> writeRange(Pieces& pieces, TallyFile& file, CountryTotals& totals) {
  while (true) {
    std::optional<std::variant<Chunk, Result<CountryTotals>>> taken = pieces.take();
    if (!taken) return std::nullopt;
    if (Chunk* chunk = std::get_if<Chunk>(&*taken)) {
      if (Status written = write(*chunk, file); !written) return written;
      continue;
    }
    Result<CountryTotals>& range = std::get<Result<CountryTotals>>(*taken);
    if (!range) return std::unexpected(range.error());
    totals.addAll(*range);
    pieces.written();
    return Status{};
  }
}

// Stops the work when the writer leaves, whichever way.
struct StopOnExit {
  Pieces& pieces;
  ~StopOnExit() { pieces.stop(); }
};

// Makes the ranges on `threads` threads while this one writes them into
// file in order, and puts the file in place.
Result<CountryTotals> saveRanges(const GeoDatabase& db, Pieces& pieces, std::size_t threads,
                                 TallyFile& file) {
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
      // Without a thread of its own, this one makes every range.
      if (group.size() == 0) pieces.make(range);
      const std::optional<Status> done = writeRange(pieces, file, totals);
      if (!done) break;
      written = *done;
    }
    pieces.stop();
    group.join();
  }
  if (!written) return std::unexpected(written.error());
  // A run that fails saves no tally either.
  if (Status read = db.readFailure(); !read) {
    return std::unexpected(wrapError(read.error(), "error parsing log files"));
  }
  if (Status committed = file.commit(); !committed) return writeError(committed.error());
  return totals;
}

// Makes the ranges on `threads` threads, this one among them: with no
// writer to wait for, each thread takes the next range there is.
Result<CountryTotals> addUpRanges(Pieces& pieces, std::size_t threads) {
  {
    ThreadGroup group;
    for (std::size_t thread = 1; thread < std::min(threads, pieces.count()); ++thread) {
      try {
        group.start([&] { pieces.work(pieces.count()); });
      } catch (const std::system_error&) {
        break;
      }
    }
    pieces.work(pieces.count());
    group.join();
  }
  return pieces.totals();
}

}  // namespace

Result<CountryTotals> resolveAndSave(const GeoDatabase& db, const Partitions& partitions,
                                     const std::vector<TallyReader*>& readers, std::size_t threads,
                                     TallyFile& file) {
  Pieces pieces(db, partitions, readers, rangeStarts(partitions, readers, threads), true);
  return saveRanges(db, pieces, threads, file);
}

Result<CountryTotals> resolveInRanges(const GeoDatabase& db, const Partitions& partitions,
                                      const std::vector<TallyReader*>& readers,
                                      std::size_t threads) {
  Pieces pieces(db, partitions, readers, rangeStarts(partitions, readers, threads), false);
  return addUpRanges(pieces, threads);
}

}  // namespace geotally
