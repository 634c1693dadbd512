#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logformat/log_record.h"
#include "parser/address_table.h"
#include "support/instant.h"

namespace geotally {

// Bytes and requests per client address text of the records that count:
// logged at or after the start, with an address and a readable byte count.
// One of these per thread; they add up in any order.
class AddressTallies {
 public:
  explicit AddressTallies(Instant start) : start_(start) {}

  // Tallies one line record, or skips it when it cannot be counted.
  void add(const LogRecord& record);
  // The same for many records; faster than one at a time.
  void add(std::span<const LogRecord> records);

  const AddressTable& table() const { return table_; }
  AddressTable& table() { return table_; }

 private:
  // What a record that counts adds to its address.
  struct Counted {
    std::string_view address;
    std::uint64_t hash;
    std::uint64_t bytes;
  };
  std::optional<Counted> countable(const LogRecord& record);
  bool loggedSinceStart(std::string_view timeLocal);

  const Instant start_;
  AddressTable table_;

  // Neighbouring log lines mostly share their timestamp text.
  std::string lastTimeText_;
  bool lastTimeCounted_ = false;
  bool haveLastTime_ = false;
};

}  // namespace geotally
