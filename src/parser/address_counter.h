#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/field_finder.h"
#include "logformat/log_record.h"
#include "parser/address_table.h"
#include "parser/crawler_agents.h"
#include "parser/real_client.h"
#include "parser/record_reading.h"
#include "parser/run_counts.h"

namespace geotally {

// Adds the records that count (logged in the window, with an address and a
// readable byte count, and not excluded) to a shared address table, and
// counts why the others were left out. One of these per thread; any number
// of them may add to one table at once.
class AddressCounter {
 public:
  // reading must outlive the counter.
  AddressCounter(AddressTable& table, const Window& window, std::size_t firstPartition = 0,
                 const RecordReading& reading = RecordReading::standard())
      : table_(table),
        window_(window),
        firstPartition_(firstPartition),
        reading_(reading),
        behindProxies_(!reading.proxies.empty()),
        excluding_(reading.excluded.any()),
        timeLocal_(reading.roles.time),
        remoteAddr_(reading.roles.address),
        bodyBytesSent_(reading.roles.bytes),
        forwarded_(reading.forwardedField),
        connectingTrust_(reading.proxies),
        agent_(reading.roles.agent) {
    if (reading.excluded.crawlers == CrawlerLines::leftOut) {
      crawlerVerdicts_ = std::make_unique<CrawlerVerdicts>();
    }
  }

  // Counts a batch of line records, skipping those that cannot be
  // counted. Records for a partition that another thread holds may be held
  // back for a later call, so call finish() after the last.
  void add(std::span<const LogRecord> records);
  // Adds whatever add held back.
  void finish();

  // The records seen so far, by what became of them; lines that did not
  // match the layout are the pipeline's to count.
  const RunCounts& counts() const { return counts_; }

 private:
  // Where a record's time puts it; the order of the reasons it is left out.
  enum class TimePlace { unreadable, beforeStart, afterEnd, inWindow };

  std::optional<AddressTable::Addition> countable(const LogRecord& record);
  TimePlace placeInWindow(std::string_view timeLocal);
  // The client of a record whose connecting address is given. Kept out of
  // countable, which runs for every line of every layout.
  // The value of a client that the walk behind the proxies has read as the
  // usual text of an IPv6 address goes to usualIpv6.
  [[gnu::noinline]] std::string_view clientOf(const LogRecord& record, std::string_view connecting,
                                              std::optional<Uint128>& usualIpv6);
  // Whether the run leaves out a record that would count, counting why.
  [[gnu::noinline]] bool excluded(const LogRecord& record, std::string_view client);
  // Hands the additions to the table partition by partition; those of a
  // partition another thread holds are held back for the next flush, unless
  // waitForBusy or they need their record's text.
  void flush(bool waitForBusy);
  bool holdBack(std::span<const AddressTable::Addition> share);

  AddressTable& table_;
  const Window window_;
  // Threads start their round of the partitions at different ones, so that
  // they seldom wait for each other.
  const std::size_t firstPartition_;
  const RecordReading& reading_;
  const bool behindProxies_;
  const bool excluding_;
  FieldFinder timeLocal_;
  FieldFinder remoteAddr_;
  FieldFinder bodyBytesSent_;

  // Neighbouring log lines mostly share their timestamp text.
  std::string lastTimeText_;
  TimePlace lastTimePlace_ = TimePlace::unreadable;
  Instant lastTime_;
  bool haveLastTime_ = false;
  bool lastTimeCounted_ = false;  // a request at lastTime_ has been counted

  RunCounts counts_;

  // Kept from batch to batch, so that tallying allocates nothing.
  std::vector<AddressTable::Addition> pending_;
  std::vector<AddressTable::Addition> byPartition_;
  // Where each partition's dotted quads, then its other additions, start.
  std::array<std::size_t, 2 * AddressTable::kPartitionCount + 1> starts_{};
  std::vector<std::size_t> busy_;
  std::vector<AddressTable::Addition> heldBack_;

  // Behind proxies only; last, away from what every line uses.
  FieldFinder forwarded_;
  ConnectingTrust connectingTrust_;

  // With exclusions only.
  FieldFinder agent_;
  std::unique_ptr<CrawlerVerdicts> crawlerVerdicts_;
};

}  // namespace geotally
