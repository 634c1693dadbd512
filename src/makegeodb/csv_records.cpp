/*
 * Scans the text once, from front to back, and yields one record per call of next. Blank and
 * comment lines are passed over first, then fields are read up to a line break or the end of the
 * text. The position and line number carry over between calls, while the field strings are
 * overwritten.
 */
#include "makegeodb/csv_records.h"

namespace geotally::makegeodb {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

CsvRecords::CsvRecords(std::string_view text) : text_(stripByteOrderMark(text)) {}

// Skips blank and comment lines; false at the end of the text.
bool CsvRecords::skipToRecord() {
  for (;;) {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
    if (position_ == text_.size()) return false;
    if (text_[position_] == '\n') {
      ++position_;
      ++line_;
      continue;
    }
    // Leading blanks are already skipped, so an indented '#' starts a comment as well.
    if (text_[position_] != '#') return true;
    const std::size_t newline = text_.find('\n', position_);
    if (newline == std::string_view::npos) {
      position_ = text_.size();
      return false;
    }
    position_ = newline + 1;
    ++line_;
  }
}

std::string& CsvRecords::newField() {
  if (fieldCount_ == fields_.size()) fields_.emplace_back();
  // Strings beyond the count are leftovers of longer records, which is why fields() goes by the
  // count and not by the vector's size.
  std::string& field = fields_[fieldCount_++];
  field.clear();
  return field;
}

// From the opening quote to just after the closing one.
Status CsvRecords::readQuoted(std::string& field) {
  ++position_;
  for (;;) {
    const std::size_t quote = text_.find('"', position_);
    if (quote == std::string_view::npos) {
      return std::unexpected(
          Error("line " + std::to_string(recordLine_) + ": quoted field is not closed"));
    }
    const std::string_view part = text_.substr(position_, quote - position_);
    // Line breaks inside quotes must be counted here, or later records would report too low a
    // line; recordLine_ keeps the line where the record began.
    for (char c : part) line_ += c == '\n';
    field += part;
    position_ = quote + 1;
    // A quote right after a quote is text: "a""b" is read as a, then a quote, then b.
    if (position_ < text_.size() && text_[position_] == '"') {
      field += '"';
      ++position_;
      continue;
    }
    return {};
  }
}

void CsvRecords::readUnquoted(std::string& field) {
  std::size_t end = text_.find_first_of(",\n", position_);
  if (end == std::string_view::npos) end = text_.size();
  std::string_view value = text_.substr(position_, end - position_);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  field.assign(value);
  position_ = end;
}

Result<bool> CsvRecords::next() {
  fieldCount_ = 0;
  if (!skipToRecord()) return false;
  recordLine_ = line_;
  for (;;) {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
    std::string& field = newField();
    if (position_ < text_.size() && text_[position_] == '"') {
      if (Status quoted = readQuoted(field); !quoted) return std::unexpected(quoted.error());
      while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
      if (position_ < text_.size() && text_[position_] != ',' && text_[position_] != '\n') {
        return std::unexpected(
            Error("line " + std::to_string(line_) + ": text after a closing quote"));
      }
    } else {
      readUnquoted(field);
    }
    // This is tested before a separator is taken, so a text ending in "a," goes round once more
    // and yields a second, empty field.
    if (position_ == text_.size()) return true;
    const char separator = text_[position_++];
    if (separator == '\n') {
      ++line_;
      return true;
    }
  }
}

}  // namespace geotally::makegeodb
