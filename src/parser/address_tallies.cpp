#include "parser/address_tallies.h"

#include <algorithm>
#include <array>
#include <optional>

#include "logformat/integer.h"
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
  // What GetField and GetIntField give, found faster.
  const std::optional<std::string_view> timeLocal = timeLocal_.find(record);
  if (!timeLocal || timeLocal->empty() || !loggedSinceStart(*timeLocal)) return std::nullopt;

  const std::optional<std::string_view> address = remoteAddr_.find(record);
  if (!address || address->empty()) return std::nullopt;

  // A byte count that cannot be read skips the record whatever its address
  // resolves to, so the address is tallied only once the count is read.
  const std::optional<std::string_view> bytesText = bodyBytesSent_.find(record);
  if (!bytesText) return std::nullopt;
  const std::expected<std::int64_t, IntegerFailure> bytes = readInteger(*bytesText);
  if (!bytes) return std::nullopt;

  return Counted{*address, AddressTable::hashOf(*address), static_cast<std::uint64_t>(*bytes)};
}

bool AddressTallies::loggedSinceStart(std::string_view timeLocal) {
  if (haveLastTime_ && sameText(timeLocal, lastTimeText_)) return lastTimeCounted_;
  const std::optional<Instant> logged = parseLogTimestamp(timeLocal);
  lastTimeText_.assign(timeLocal);
  lastTimeCounted_ = logged.has_value() && *logged >= start_;
  haveLastTime_ = true;
  return lastTimeCounted_;
}

}  // namespace geotally
