#include "parser/traffic_reducer.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "support/thread_group.h"
#include "support/usable_cpus.h"

namespace geotally {
namespace {

std::size_t defaultTallyThreads() {
  return std::clamp<std::size_t>(usableCpus(), 1, 10);
}

}  // namespace

TrafficReducer::TrafficReducer(const GeoDatabase& db, Instant date, std::size_t tallyThreads)
    : db_(db),
      date_(date),
      tallyThreads_(tallyThreads != 0 ? tallyThreads : defaultTallyThreads()),
      tallies_(date) {}

void TrafficReducer::Reduce(RecordQueue& input, ResultQueue& output) {
  std::vector<std::unique_ptr<AddressTallies>> partials;
  // A thread that fails (no memory) or will not start comes out of join()
  // as an exception, for the pipeline to stop the run with.
  ThreadGroup threads;
  for (std::size_t i = 0; i < tallyThreads_; ++i) {
    partials.push_back(std::make_unique<AddressTallies>(date_));
    threads.start([&input, &partial = *partials.back()] {
      while (std::optional<BatchLease> batch = input.take()) {
        partial.add(batch->records());
      }
    });
  }
  // The first thread's table takes in the others, so that no third table
  // of every address is ever made.
  threads.join();
  tallies_.table() = std::move(partials[0]->table());
  for (std::size_t i = 1; i < partials.size(); ++i) {
    tallies_.table().addAll(partials[i]->table());
    partials[i].reset();
  }
  output.put(resultRecord());
  output.close();
}

// Country keys with their totals, in the order they first turned up.
struct TrafficReducer::CountryTotals {
  std::vector<std::string> keys;
  std::vector<CountryTally> totals;
  std::unordered_map<std::string, std::size_t> indexes;

  CountryTally& of(const std::string& key) {
    auto [found, added] = indexes.try_emplace(key, keys.size());
    if (added) {
      keys.push_back(key);
      totals.emplace_back();
    }
    return totals[found->second];
  }
  void add(const std::string& key, const CountryTally& tally) {
    CountryTally& total = of(key);
    total.bytes += tally.bytes;
    total.requests += tally.requests;
    total.addresses += tally.addresses;
  }
};

// Looks up every address of the entries once, many at a time; a failed
// lookup leaves all records of that address out.
void TrafficReducer::resolve(std::size_t begin, std::size_t end, CountryTotals& totals) const {
  constexpr std::size_t chunk = 256;
  const AddressTable& table = tallies_.table();
  std::vector<std::string_view> addresses;
  for (std::size_t first = begin; first < end; first += chunk) {
    const std::size_t count = std::min(chunk, end - first);
    addresses.clear();
    for (std::size_t i = first; i < first + count; ++i) {
      addresses.push_back(table.textOf(table.entry(i)));
    }
    const std::vector<Result<std::string>> countries = db_.LookupCountries(addresses);
    for (std::size_t i = 0; i < count; ++i) {
      if (!countries[i]) continue;
      const AddressTally& tally = table.entry(first + i).tally;
      totals.add(*countries[i], {tally.bytes, tally.requests, 1});
    }
  }
}

LogRecord TrafficReducer::resultRecord() const {
  // The addresses are shared out among threads for their lookups, which
  // are most of the work left once the input is done.
  const std::size_t entries = tallies_.table().size();
  const std::size_t parts = std::min(tallyThreads_, std::max<std::size_t>(entries / 4096, 1));
  std::vector<CountryTotals> partTotals(parts);
  const auto resolvePart = [&](std::size_t part) {
    resolve(part * entries / parts, (part + 1) * entries / parts, partTotals[part]);
  };
  ThreadGroup threads;
  for (std::size_t part = 1; part < parts; ++part) {
    threads.start([&, part] { resolvePart(part); });
  }
  resolvePart(0);
  threads.join();
  CountryTotals& all = partTotals[0];
  for (std::size_t part = 1; part < parts; ++part) {
    for (std::size_t i = 0; i < partTotals[part].keys.size(); ++i) {
      all.add(partTotals[part].keys[i], partTotals[part].totals[i]);
    }
  }

  LogRecord result;
  for (std::size_t i = 0; i < all.keys.size(); ++i) {
    result.SetUnsignedField(all.keys[i] + "_traffic", all.totals[i].bytes);
    result.SetUnsignedField(all.keys[i] + "_visits", all.totals[i].requests);
    result.SetUnsignedField(all.keys[i] + "_unique", all.totals[i].addresses);
  }
  return result;
}

}  // namespace geotally
