#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace geotally::makegeodb {

// The text after a UTF-8 byte-order mark, if it starts with one.
inline std::string_view stripByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xef\xbb\xbf";
  return text.starts_with(kMark) ? text.substr(kMark.size()) : text;
}

// Splits comma-separated text into records, as RFC 4180 writes them: a field
// in double quotes may hold commas, line breaks and doubled quotes, which
// stand for one. Beyond that, as range lists come: a UTF-8 byte-order mark
// is skipped, blanks and tabs around a field are dropped (inside quotes they
// stay), lines end in LF or CRLF, and blank lines and lines whose first
// character is '#' are not records. A quote inside an unquoted field is
// taken as it stands.
class CsvRecords {
 public:
  explicit CsvRecords(std::string_view text);

  // Moves to the next record; false at the end of the text. Errors read
  // "line N: ...".
  Result<bool> next();

  // The current record's fields, valid until the next call of next().
  std::span<const std::string> fields() const { return {fields_.data(), fieldCount_}; }
  // The line on which the current record starts, from 1.
  std::size_t line() const { return recordLine_; }

 private:
  bool skipToRecord();
  Status readQuoted(std::string& field);
  void readUnquoted(std::string& field);
  std::string& newField();

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
  std::size_t recordLine_ = 0;
  // Kept from record to record so that their storage is reused.
  std::vector<std::string> fields_;
  std::size_t fieldCount_ = 0;
};

}  // namespace geotally::makegeodb
