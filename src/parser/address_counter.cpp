#include "parser/address_counter.h"

#include <optional>

#include "logformat/integer.h"
#include "logformat/log_timestamp.h"
#include "support/same_text.h"

namespace geotally {

namespace {

// Held back at most this many additions: beyond them, the thread waits for
// the partitions it finds busy.
constexpr std::size_t kHeldBackLimit = 1 << 16;

}  // namespace

void AddressCounter::add(std::span<const LogRecord> records) {
  for (const LogRecord& record : records) {
    if (std::optional<AddressTable::Addition> addition = countable(record)) {
      pending_.push_back(*addition);
    }
  }
  flush(false);
}

void AddressCounter::finish() { flush(true); }

// Sorts the additions by partition, then adds each partition's share under
// its lock. A partition that another thread holds is left for the end of
// the round rather than waited for; and rather than wait for it then, the
// thread goes on with its next records, and adds that share with theirs.
// A partition is held mostly while it grows, which takes a while: the pages
// it grows into are touched for the first time.
//
// Within a share the dotted quads come first, so that the table's choice
// between its tables goes one way for a run of additions, then the other,
// where mixed it would be mispredicted for about every fifth.
void AddressCounter::flush(bool waitForBusy) {
  pending_.insert(pending_.end(), heldBack_.begin(), heldBack_.end());
  heldBack_.clear();
  if (pending_.empty()) return;
  constexpr std::size_t partitions = AddressTable::kPartitionCount;
  const auto bucketOf = [](const AddressTable::Addition& addition) {
    return 2 * AddressTable::partitionOf(addition.hash) +
           (addition.key.kind() == AddressKey::ipv4 ? 0 : 1);
  };
  starts_.fill(0);
  for (const AddressTable::Addition& addition : pending_) ++starts_[bucketOf(addition) + 1];
  for (std::size_t b = 0; b < 2 * partitions; ++b) starts_[b + 1] += starts_[b];
  byPartition_.resize(pending_.size());
  std::array<std::size_t, 2 * partitions> next;
  std::copy(starts_.begin(), starts_.end() - 1, next.begin());
  for (const AddressTable::Addition& addition : pending_) {
    byPartition_[next[bucketOf(addition)]++] = addition;
  }
  pending_.clear();

  const auto share = [&](std::size_t p) {
    return std::span<const AddressTable::Addition>(byPartition_.data() + starts_[2 * p],
                                                   starts_[2 * p + 2] - starts_[2 * p]);
  };
  busy_.clear();
  for (std::size_t i = 0; i < partitions; ++i) {
    const std::size_t p = (firstPartition_ + i) % partitions;
    if (starts_[2 * p] == starts_[2 * p + 2]) continue;
    if (!table_.tryAddAll(p, share(p))) busy_.push_back(p);
  }
  for (std::size_t p : busy_) {
    if (waitForBusy || !holdBack(share(p))) table_.addAll(p, share(p));
  }
}

// Keeps a share for the next flush, if it can: not when an addition
// borrows its record's text, which is gone by then.
bool AddressCounter::holdBack(std::span<const AddressTable::Addition> share) {
  if (heldBack_.size() + share.size() > kHeldBackLimit) return false;
  for (const AddressTable::Addition& addition : share) {
    if (addition.borrowsText()) return false;
  }
  for (AddressTable::Addition addition : share) {
    addition.text = {};  // its record's; not needed, and gone soon
    heldBack_.push_back(addition);
  }
  return true;
}

std::optional<AddressTable::Addition> AddressCounter::countable(const LogRecord& record) {
  // What GetField and GetIntField give, found faster.
  const std::optional<std::string_view> timeLocal = timeLocal_.find(record);
  switch (timeLocal ? placeInWindow(*timeLocal) : TimePlace::unreadable) {
    case TimePlace::unreadable:
      ++counts_.unreadableTime;
      return std::nullopt;
    case TimePlace::beforeStart:
      ++counts_.beforeStart;
      return std::nullopt;
    case TimePlace::afterEnd:
      ++counts_.afterEnd;
      return std::nullopt;
    case TimePlace::inWindow:
      break;
  }

  std::optional<std::string_view> address = remoteAddr_.find(record);
  // The value of a client the walk behind proxies has read as IPv6.
  std::optional<Uint128> usualIpv6;
  if (behindProxies_ && address) address = clientOf(record, *address, usualIpv6);
  if (!address || address->empty()) {
    ++counts_.noAddress;
    return std::nullopt;
  }

  // A byte count that cannot be read skips the record whatever its address
  // resolves to, so the address is tallied only once the count is read.
  const std::optional<std::string_view> bytesText = bodyBytesSent_.find(record);
  std::expected<std::int64_t, IntegerFailure> bytes = std::unexpected(IntegerFailure::syntax);
  if (bytesText) bytes = readInteger(*bytesText);
  if (!bytes) {
    ++counts_.noByteCount;
    return std::nullopt;
  }

  if (excluding_ && excluded(record, *address)) return std::nullopt;

  ++counts_.counted;
  // Neighbouring lines share their time: it is compared with the first and
  // the last counted once per text, not once per line.
  if (!lastTimeCounted_) {
    if (!counts_.firstCounted || lastTime_ < *counts_.firstCounted)
      counts_.firstCounted = lastTime_;
    if (!counts_.lastCounted || *counts_.lastCounted < lastTime_) counts_.lastCounted = lastTime_;
    lastTimeCounted_ = true;
  }
  if (usualIpv6) return table_.addition(*address, usualIpv6, static_cast<std::uint64_t>(*bytes));
  return table_.addition(*address, static_cast<std::uint64_t>(*bytes));
}

std::string_view AddressCounter::clientOf(const LogRecord& record, std::string_view connecting,
                                          std::optional<Uint128>& usualIpv6) {
  if (!connectingTrust_.trusts(connecting)) return connecting;
  const std::optional<std::string_view> forwarded = forwarded_.find(record);
  const std::string_view client =
      clientBehind(forwarded.value_or(std::string_view()), reading_.proxies, usualIpv6);
  return client.empty() ? connecting : client;
}

bool AddressCounter::excluded(const LogRecord& record, std::string_view client) {
  const AddressBlocks& addresses = reading_.excluded.addresses;
  if (!addresses.empty() && addresses.contains(client)) {
    ++counts_.excludedAddress;
    return true;
  }
  if (crawlerVerdicts_) {
    const std::optional<std::string_view> agent = agent_.find(record);
    if (agent && crawlerVerdicts_->namesCrawler(*agent)) {
      ++counts_.crawler;
      return true;
    }
  }
  return false;
}

AddressCounter::TimePlace AddressCounter::placeInWindow(std::string_view timeLocal) {
  if (haveLastTime_ && sameText(timeLocal, lastTimeText_)) return lastTimePlace_;
  std::optional<Instant> logged;
  if (haveLastTime_ && lastTimePlace_ != TimePlace::unreadable) {
    logged = shiftedSeconds(reading_.roles.timeForm, lastTimeText_, lastTime_, timeLocal);
  }
  if (!logged && !timeLocal.empty()) logged = parseTimestamp(reading_.roles.timeForm, timeLocal);
  lastTimeText_.assign(timeLocal);
  haveLastTime_ = true;
  lastTimeCounted_ = false;
  if (!logged) {
    lastTimePlace_ = TimePlace::unreadable;
  } else {
    lastTime_ = *logged;
    lastTimePlace_ = *logged < window_.start                    ? TimePlace::beforeStart
                     : window_.end && !(*logged < *window_.end) ? TimePlace::afterEnd
                                                                : TimePlace::inWindow;
  }
  return lastTimePlace_;
}

}  // namespace geotally
