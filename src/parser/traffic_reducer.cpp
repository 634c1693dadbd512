#include "parser/traffic_reducer.h"


#include "parser/log_timestamp.h"

namespace geotally {

void TrafficReducer::Reduce(RecordQueue& input, ResultQueue& output) {
  while (std::optional<BatchLease> batch = input.take()) {
    for (const LogRecord& record : batch->records()) addRecord(record);
  }
  output.put(resultRecord());
  output.close();
}

void TrafficReducer::addRecord(const LogRecord& record) {
  Result<std::string_view> timeLocal = record.GetField("time_local");
  if (!timeLocal || timeLocal->empty() || !loggedSinceStart(*timeLocal)) return;

  Result<std::string_view> address = record.GetField("remote_addr");
  if (!address || address->empty()) return;

  // A byte count that cannot be read skips the record whatever its address
  // would have resolved to, so it is read before the address is tallied.
  Result<std::int64_t> bytes = record.GetIntField("body_bytes_sent");
  if (!bytes) return;

  AddressTally& tally = tallyFor(*address);
  tally.bytes += static_cast<std::uint64_t>(*bytes);
  tally.requests += 1;
}

bool TrafficReducer::loggedSinceStart(std::string_view timeLocal) {
  if (haveLastTime_ && timeLocal == lastTimeText_) return lastTimeCounted_;
  const std::optional<Instant> logged = parseLogTimestamp(timeLocal);
  lastTimeText_.assign(timeLocal);
  lastTimeCounted_ = logged.has_value() && *logged >= date_;
  haveLastTime_ = true;
  return lastTimeCounted_;
}

TrafficReducer::AddressTally& TrafficReducer::tallyFor(std::string_view address) {
  if (auto found = addresses_.find(address); found != addresses_.end()) return found->second;
  AddressTally tally;
  tally.country = countryIndex(address);
  return addresses_.emplace(std::string(address), tally).first->second;
}

// The country of an address, or -1 when its lookup fails: a record whose
// lookup fails is not counted.
std::int64_t TrafficReducer::countryIndex(std::string_view address) {
  Result<std::string> located = db_.LookupCountry(address);
  if (!located) return -1;
  const std::string& country = *located;
  if (auto found = countryIndexes_.find(country); found != countryIndexes_.end()) {
    return found->second;
  }
  const auto index = static_cast<std::int64_t>(countries_.size());
  countries_.push_back(country);
  countryIndexes_.emplace(country, index);
  return index;
}

LogRecord TrafficReducer::resultRecord() const {
  struct CountryTally {
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t addresses = 0;
  };
  std::vector<CountryTally> perCountry(countries_.size());
  for (const auto& [address, tally] : addresses_) {
    if (tally.country < 0) continue;
    CountryTally& country = perCountry[static_cast<std::size_t>(tally.country)];
    country.bytes += tally.bytes;
    country.requests += tally.requests;
    country.addresses += 1;
  }
  LogRecord result;
  for (std::size_t i = 0; i < countries_.size(); ++i) {
    if (perCountry[i].addresses == 0) continue;
    result.SetUnsignedField(countries_[i] + "_traffic", perCountry[i].bytes);
    result.SetUnsignedField(countries_[i] + "_visits", perCountry[i].requests);
    result.SetUnsignedField(countries_[i] + "_unique", perCountry[i].addresses);
  }
  return result;
}

}  // namespace geotally
