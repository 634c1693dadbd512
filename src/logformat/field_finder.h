#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "logformat/log_record.h"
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

}  // namespace geotally
