/*
 * Looks fields up by linear scan and stores numbers as text the record owns. GetIntField parses
 * what GetField returns, so a missing name gives the same error from both. Fields are views: one
 * written by SetUnsignedField stays valid only while its string is in owned_, so the two vectors
 * must change together.
 */
#include "logformat/log_record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "logformat/integer.h"

namespace geotally {
namespace {

// The record as "{fields:map[name:value name:value]}", names in byte order,
// so that the same record always reads the same in a message.
std::string describeRecord(std::span<const LogField> fields) {
  // Sorts a copy of the views, leaving the record's own field order alone.
  std::vector<LogField> sorted(fields.begin(), fields.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const LogField& a, const LogField& b) { return a.name < b.name; });
  std::string text = "{fields:map[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) text += ' ';
    text += sorted[i].name;
    text += ':';
    text += sorted[i].value;
  }
  text += "]}";
  return text;
}

}  // namespace

const LogField* LogRecord::find(std::string_view name) const {
  for (const LogField& field : fields_) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

LogField* LogRecord::find(std::string_view name) {
  return const_cast<LogField*>(std::as_const(*this).find(name));
}

Result<std::string_view> LogRecord::GetField(std::string_view name) const {
  if (const LogField* field = find(name)) return field->value;
  return std::unexpected(Error("field '" + std::string(name) + "' does not found in record " +
                               describeRecord(fields_)));
}

Result<std::int64_t> LogRecord::GetIntField(std::string_view name) const {
  Result<std::string_view> text = GetField(name);
  if (!text) return std::unexpected(std::move(text.error()));
  return parseInteger(*text);
}

void LogRecord::SetUnsignedField(std::string_view name, std::uint64_t value) {
  // digits10 is 19, but the largest value, 18446744073709551615, has 20 digits, hence the extra
  // byte.
  char buffer[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const char* digitsEnd = std::to_chars(std::begin(buffer), std::end(buffer), value).ptr;
  const std::string_view digits(buffer, digitsEnd);

  // Built before anything is released: name may point into the field it
  // replaces.
  auto text = std::make_unique<std::string>();
  text->reserve(name.size() + digits.size());
  text->append(name).append(digits);
  const std::string_view stored = *text;
  // For "status" and 404 the string is "status404": the first 6 bytes are the name, the remaining
  // 3 the value.
  const LogField field{stored.substr(0, name.size()), stored.substr(name.size())};

  LogField* existing = find(name);
  if (existing == nullptr) {
    fields_.push_back(field);
    owned_.push_back(std::move(text));
    return;
  }
  // An owned string starts with its field's name, so equal addresses identify it; a borrowed field
  // finds none. This must run before *existing is overwritten, which loses the old address.
  auto oldText = std::find_if(owned_.begin(), owned_.end(), [&](const auto& owned) {
    return owned->data() == existing->name.data();
  });
  *existing = field;
  if (oldText != owned_.end()) {
    *oldText = std::move(text);
  } else {
    owned_.push_back(std::move(text));
  }
}

void LogRecord::clear() {
  fields_.clear();
  owned_.clear();
}

}  // namespace geotally
