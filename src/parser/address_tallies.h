#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logformat/log_record.h"
#include "parser/address_table.h"
#include "support/instant.h"
#include "support/same_text.h"

namespace geotally {

// Finds one field of record after record, looking first where it stood in
// the last one: the records of a log all hold their fields in one order.
class FieldFinder {
 public:
  explicit FieldFinder(std::string_view name) : name_(name) {}

  std::optional<std::string_view> find(const LogRecord& record) {
    const std::span<const LogField> fields = record.fields();
    if (hint_ < fields.size() && sameText(fields[hint_].name, name_)) return fields[hint_].value;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (sameText(fields[i].name, name_)) {
        hint_ = i;
        return fields[i].value;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view name_;
  std::size_t hint_ = 0;
};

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
  FieldFinder timeLocal_{"time_local"};
  FieldFinder remoteAddr_{"remote_addr"};
  FieldFinder bodyBytesSent_{"body_bytes_sent"};

  // Neighbouring log lines mostly share their timestamp text.
  std::string lastTimeText_;
  bool lastTimeCounted_ = false;
  bool haveLastTime_ = false;
};

}  // namespace geotally
