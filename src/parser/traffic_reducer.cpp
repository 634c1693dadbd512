#include "parser/traffic_reducer.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <unordered_map>

namespace geotally {
namespace {

std::size_t defaultTallyThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 10);
}

struct CountryTally {
  std::uint64_t bytes = 0;
  std::uint64_t requests = 0;
  std::uint64_t addresses = 0;
};

}  // namespace

TrafficReducer::TrafficReducer(const GeoDatabase& db, Instant date, std::size_t tallyThreads)
    : db_(db),
      date_(date),
      tallyThreads_(tallyThreads != 0 ? tallyThreads : defaultTallyThreads()),
      tallies_(date) {}

void TrafficReducer::Reduce(RecordQueue& input, ResultQueue& output) {
  std::vector<std::unique_ptr<AddressTallies>> partials;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tallyThreads_; ++i) {
    partials.push_back(std::make_unique<AddressTallies>(date_));
    threads.emplace_back([&input, &partial = *partials.back()] {
      while (std::optional<BatchLease> batch = input.take()) {
        partial.add(batch->records());
      }
    });
  }
  // The first thread's table takes in the others, so that no third table
  // of every address is ever made.
  for (std::thread& thread : threads) thread.join();
  tallies_.table() = std::move(partials[0]->table());
  for (std::size_t i = 1; i < partials.size(); ++i) {
    tallies_.table().addAll(partials[i]->table());
    partials[i].reset();
  }
  output.put(resultRecord());
  output.close();
}

LogRecord TrafficReducer::resultRecord() const {
  // Country keys in the order they first turn up, each with its totals.
  std::vector<std::string> countries;
  std::vector<CountryTally> totals;
  std::unordered_map<std::string, std::size_t> countryIndexes;
  for (const AddressTable::Entry& entry : tallies_.table().entries()) {
    // A failed lookup leaves all records of the address out.
    Result<std::string> country = db_.LookupCountry(tallies_.table().textOf(entry));
    if (!country) continue;
    auto [found, added] = countryIndexes.try_emplace(*country, countries.size());
    if (added) {
      countries.push_back(*country);
      totals.emplace_back();
    }
    CountryTally& total = totals[found->second];
    total.bytes += entry.tally.bytes;
    total.requests += entry.tally.requests;
    total.addresses += 1;
  }
  LogRecord result;
  for (std::size_t i = 0; i < countries.size(); ++i) {
    result.SetUnsignedField(countries[i] + "_traffic", totals[i].bytes);
    result.SetUnsignedField(countries[i] + "_visits", totals[i].requests);
    result.SetUnsignedField(countries[i] + "_unique", totals[i].addresses);
  }
  return result;
}

}  // namespace geotally
