#include "parser/address_tallies.h"

#include <algorithm>
#include <array>
#include <optional>

#include "parser/log_timestamp.h"

namespace geotally {

void AddressTallies::add(const LogRecord& record) { add(std::span(&record, 1)); }

// Goes through the records a group at a time: first the checks and the
// hashes, with the slots fetched ahead, then the entries fetched ahead, then
// the tallies, so that the cache misses of a group overlap instead of
// following one another.
void AddressTallies::add(std::span<const LogRecord> records) {
  constexpr std::size_t groupSize = 32;
  std::array<Counted, groupSize> group;
  while (!records.empty()) {
    const std::size_t taken = std::min(groupSize, records.size());
    std::size_t counted = 0;
    for (const LogRecord& record : records.first(taken)) {
      if (std::optional<Counted> next = countable(record)) {
        table_.prefetchSlot(next->hash);
        group[counted++] = *next;
      }
    }
    records = records.subspan(taken);
    for (std::size_t i = 0; i < counted; ++i) table_.prefetchEntry(group[i].hash);
    for (std::size_t i = 0; i < counted; ++i) {
      AddressTally& tally = table_.tallyOf(group[i].address, group[i].hash);
      tally.bytes += group[i].bytes;
      tally.requests += 1;
    }
  }
}

std::optional<AddressTallies::Counted> AddressTallies::countable(const LogRecord& record) {
  Result<std::string_view> timeLocal = record.GetField("time_local");
  if (!timeLocal || timeLocal->empty() || !loggedSinceStart(*timeLocal)) return std::nullopt;

  Result<std::string_view> address = record.GetField("remote_addr");
  if (!address || address->empty()) return std::nullopt;

  // A byte count that cannot be read skips the record whatever its address
  // resolves to, so the address is tallied only once the count is read.
  Result<std::int64_t> bytes = record.GetIntField("body_bytes_sent");
  if (!bytes) return std::nullopt;

  return Counted{*address, AddressTable::hashOf(*address), static_cast<std::uint64_t>(*bytes)};
}

bool AddressTallies::loggedSinceStart(std::string_view timeLocal) {
  if (haveLastTime_ && timeLocal == lastTimeText_) return lastTimeCounted_;
  const std::optional<Instant> logged = parseLogTimestamp(timeLocal);
  lastTimeText_.assign(timeLocal);
  lastTimeCounted_ = logged.has_value() && *logged >= start_;
  haveLastTime_ = true;
  return lastTimeCounted_;
}

}  // namespace geotally
