#include "parser/traffic_reducer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "geodb/country_walk.h"
#include "parser/address_tallies.h"
#include "parser/country_totals.h"
#include "parser/entry_sort.h"
#include "support/thread_group.h"
#include "support/usable_cpus.h"

namespace geotally {
namespace {

std::size_t defaultLookupThreads() {
  return std::clamp<std::size_t>(usableCpus(), 1, 10);
}

// A parse worker's share of the tally: it adds its own batches to the table,
// and its counts to the run's once it is done.
class TallyWorker : public WorkerReducer {
 public:
  TallyWorker(AddressTable& table, const Window& window, std::size_t firstPartition,
              const RecordReading& reading, SharedRunCounts& runCounts)
      : tallies_(table, window, firstPartition, reading), runCounts_(runCounts) {}
  void fold(std::span<const LogRecord> records) override { tallies_.add(records); }
  void finish() override {
    tallies_.finish();
    runCounts_.add(tallies_.counts());
  }

 private:
  AddressTallies tallies_;
  SharedRunCounts& runCounts_;
};

using Entry = AddressTable::Entry;

// Once tallying is over, entries of addresses are rewritten to hold the
// number they are looked up under; the rest are looked up as texts.
void toLookupNumber(Entry& entry) {
  if (const std::optional<AddressNumber> number = entry.addressKey().lookupNumber()) {
    entry.holdNumber(*number);
  }
}

}  // namespace

TrafficReducer::TrafficReducer(const GeoDatabase& db, const Window& window,
                               std::size_t lookupThreads)
    : db_(db),
      window_(window),
      lookupThreads_(lookupThreads != 0 ? lookupThreads : defaultLookupThreads()) {}

std::unique_ptr<WorkerReducer> TrafficReducer::makeWorkerReducer() {
  const std::size_t firstPartition = workersMade_++ * 29 % AddressTable::kPartitionCount;
  return std::make_unique<TallyWorker>(table_, window_, firstPartition, *reading_, runCounts_);
}

void TrafficReducer::Reduce(RecordQueue& input, ResultQueue& output) {
  if (input.waitUntilClosed()) output.put(keepTable_ ? LogRecord() : resultRecord());
  output.close();
}

std::vector<std::unique_ptr<TableEntries>> TrafficReducer::takeTallyEntries() {
  return takeTableEntries(table_, lookupThreadCount());
}

// Addresses kept as numbers are sorted by their lookup number, for the walk
// along the database's rows; texts are looked up as texts, here.
TrafficReducer::Walkable TrafficReducer::prepare(std::size_t partition, CountryTotals& totals,
                                                 PageArray<Entry>& scratch) {
  const std::span<Entry> entries = table_.takeEntries(partition);
  // In one pass: IPv4 numbers to the front, texts to the back, IPv6 numbers
  // between them. [0, ipv6) holds IPv4 numbers, [ipv6, next) IPv6 numbers,
  // [texts, end) texts; [next, texts) is still to be seen.
  std::size_t ipv6 = 0;
  std::size_t texts = entries.size();
  for (std::size_t next = 0; next < texts;) {
    toLookupNumber(entries[next]);
    const AddressKey::Kind kind = entries[next].kind();
    if (kind == AddressKey::ipv4Number) {
      std::swap(entries[ipv6++], entries[next++]);
    } else if (kind == AddressKey::ipv6Number) {
      ++next;
    } else {
      std::swap(entries[--texts], entries[next]);
    }
  }
  sortByNumber(entries.first(ipv6), scratch);
  sortByNumber(entries.subspan(ipv6, texts - ipv6), scratch);
  resolveTexts(partition, entries.subspan(texts), totals);
  return Walkable{entries.first(ipv6), entries.subspan(ipv6, texts - ipv6)};
}

void TrafficReducer::resolveTexts(std::size_t partition, std::span<const Entry> entries,
                                  CountryTotals& totals) const {
  constexpr std::size_t chunk = 256;
  std::vector<AddressKey> keys;
  std::vector<std::string_view> addresses;
  for (std::size_t first = 0; first < entries.size(); first += chunk) {
    const std::size_t count = std::min(chunk, entries.size() - first);
    keys.clear();
    addresses.clear();
    for (std::size_t i = first; i < first + count; ++i) keys.push_back(entries[i].addressKey());
    for (const AddressKey& key : keys) addresses.push_back(key.textView());
    const std::vector<Result<std::string>> countries = db_.lookupCountries(addresses);
    for (std::size_t i = 0; i < count; ++i) {
      totals.add(countries[i], table_.tallyOf(partition, entries[first + i]));
    }
  }
}

namespace {

// The walk goes block by block of the number space, and in each block
// through the addresses of every partition: a block's rows are then read
// from memory once, and from the cache for every partition after the
// first. Walking each partition over the whole table instead reads all of
// it again for each one.
constexpr std::size_t kMaxBlocks = 256;
constexpr std::size_t kEntriesPerBlockStart = 8;

// Block starts that share the family's addresses out evenly. Partitions are
// chosen by hash, so the largest one is a fair sample of them all.
std::vector<Uint128> blockStartsFor(std::span<const Entry> sample) {
  const std::size_t blocks =
      std::clamp<std::size_t>(sample.size() / kEntriesPerBlockStart, 1, kMaxBlocks);
  std::vector<Uint128> starts{0};
  for (std::size_t b = 1; b < blocks; ++b) {
    starts.push_back(sample[b * sample.size() / blocks].number());
  }
  return starts;
}

bool numberBelow(const Entry& entry, Uint128 number) { return entry.number() < number; }

}  // namespace

void TrafficReducer::walkBlock(AddressFamily family, const std::vector<Walkable>& walkables,
                               const BlockStarts& starts, std::size_t b,
                               CountryTotals& totals) const {
  CountryWalk walk(db_, family);
  for (std::size_t p = 0; p < walkables.size(); ++p) {
    const std::span<const Entry> entries = walkables[p].of(family);
    auto entry = std::lower_bound(entries.begin(), entries.end(), starts[b], numberBelow);
    const auto end = b + 1 < starts.size()
                         ? std::lower_bound(entry, entries.end(), starts[b + 1], numberBelow)
                         : entries.end();
    for (; entry != end; ++entry) {
      totals.add(walk.countryOf(entry->number()), table_.tallyOf(p, *entry));
    }
  }
}

namespace {

// Runs work once on each of threadTotals.size() threads, this one among
// them, each adding to its own totals. A thread that fails (no memory) or
// will not start comes out as an exception, for the pipeline to stop the
// run with.
template <typename Work>
void onEveryThread(std::vector<CountryTotals>& threadTotals, const Work& work) {
  ThreadGroup threads;
  for (std::size_t i = 1; i < threadTotals.size(); ++i) {
    threads.start([&, i] { work(threadTotals[i]); });
  }
  work(threadTotals[0]);
  threads.join();
}

}  // namespace

std::size_t TrafficReducer::lookupThreadCount() const {
  return std::clamp<std::size_t>(table_.size() / 4096, 1, lookupThreads_);
}

std::vector<TrafficReducer::Walkable> TrafficReducer::prepareAll(
    std::vector<CountryTotals>& threadTotals) {
  std::vector<Walkable> walkables(AddressTable::kPartitionCount);
  std::atomic<std::size_t> nextPartition = 0;
  onEveryThread(threadTotals, [&](CountryTotals& totals) {
    PageArray<Entry> scratch;
    for (std::size_t p; (p = nextPartition.fetch_add(1)) < walkables.size();) {
      walkables[p] = prepare(p, totals, scratch);
    }
  });
  return walkables;
}

std::span<const Entry> TrafficReducer::largest(const std::vector<Walkable>& walkables,
                                               AddressFamily family) {
  std::span<const Entry> sample;
  for (const Walkable& walkable : walkables) {
    if (walkable.of(family).size() > sample.size()) sample = walkable.of(family);
  }
  return sample;
}

void TrafficReducer::walkAll(const std::vector<Walkable>& walkables,
                             std::vector<CountryTotals>& threadTotals) const {
  const BlockStarts ipv4Starts = blockStartsFor(largest(walkables, AddressFamily::ipv4));
  const BlockStarts ipv6Starts = blockStartsFor(largest(walkables, AddressFamily::ipv6));
  const std::size_t blocks = ipv4Starts.size() + ipv6Starts.size();
  std::atomic<std::size_t> nextBlock = 0;
  onEveryThread(threadTotals, [&](CountryTotals& totals) {
    for (std::size_t b; (b = nextBlock.fetch_add(1)) < blocks;) {
      if (b < ipv4Starts.size()) {
        walkBlock(AddressFamily::ipv4, walkables, ipv4Starts, b, totals);
      } else {
        walkBlock(AddressFamily::ipv6, walkables, ipv6Starts, b - ipv4Starts.size(), totals);
      }
    }
  });
}

LogRecord TrafficReducer::resultRecord() {
  // The partitions, then the blocks of the walk, are shared out among
  // threads: the lookups are most of the work left once the input is done.
  std::vector<CountryTotals> threadTotals(lookupThreadCount());
  walkAll(prepareAll(threadTotals), threadTotals);
  CountryTotals& all = threadTotals[0];
  for (std::size_t i = 1; i < threadTotals.size(); ++i) all.addAll(threadTotals[i]);
  return all.resultRecord();
}

}  // namespace geotally
