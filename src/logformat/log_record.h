#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace geotally {

struct LogField {
  std::string_view name;
  std::string_view value;
};

// A set of named text fields, each name at most once.
//
// A line record holds views: its names point into the LineFormat that parsed
// it and its values into the line's bytes, which whoever holds the record
// keeps alive. Clearing a record keeps its capacity, so a record reused for
// line after line costs no allocation. Texts written by SetUnsignedField are
// owned by the record itself. Records move but do not copy.
class LogRecord {
 public:
  LogRecord() = default;
  LogRecord(LogRecord&&) noexcept = default;
  LogRecord& operator=(LogRecord&&) noexcept = default;
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  // The field's text; "field 'NAME' does not found in record {fields:map[...]}"
  // when the record has no such field.
  Result<std::string_view> GetField(std::string_view name) const;

  // The field's text read as a signed 64-bit integer (see parseInteger).
  Result<std::int64_t> GetIntField(std::string_view name) const;

  // Stores the plain decimal text of value under name, replacing any earlier
  // value of that name.
  void SetUnsignedField(std::string_view name, std::uint64_t value);

  // Every field once, in no particular order.
  std::span<const LogField> fields() const { return fields_; }

  // Empties the record, keeping its capacity.
  void clear();

  // Makes the record hold `count` fields of borrowed texts, for the caller to
  // fill in; the names must be distinct. Keeps the capacity, as clear does.
  std::span<LogField> assignViews(std::size_t count) {
    if (!owned_.empty()) owned_.clear();
    fields_.resize(count);
    return fields_;
  }

  // Appends a field of borrowed texts; the caller guarantees the name is new.
  void appendView(std::string_view name, std::string_view value) {
    assert(find(name) == nullptr);
    fields_.push_back(LogField{name, value});
  }

 private:
  const LogField* find(std::string_view name) const;
  LogField* find(std::string_view name);

  std::vector<LogField> fields_;
  // Storage for fields the record owns, the name and the value of one field
  // in one string; each string sits behind its own pointer so that views
  // into it survive the vector growing or moving.
  std::vector<std::unique_ptr<std::string>> owned_;
};

}  // namespace geotally
