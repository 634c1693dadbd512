#include "logformat/json_lines.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace geotally {
namespace {

namespace ondemand = simdjson::ondemand;

constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// What a thread keeps from line to line: the reader, with the room it has
// grown, and the copy of the lines at the end of a text.
struct JsonScratch {
  ondemand::parser parser;
  std::vector<char> copy;
};

JsonScratch& threadScratch() {
  thread_local JsonScratch scratch;
  return scratch;
}

std::string_view trimTrailingSpace(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// A string with escapes, to be written over its own bytes once the line is
// read: the reader keeps unescaped strings only until its next line.
struct PendingUnescape {
  std::size_t field;
  std::string_view unescaped;
};

// The text of a scalar value: a string's contents, or a number as written.
// nullopt for anything else. The token's first byte tells its kind.
std::optional<std::string_view> scalarText(ondemand::value& value, std::size_t field,
                                           std::optional<PendingUnescape>& pending) {
  const std::string_view raw = trimTrailingSpace(value.raw_json_token());
  if (raw.empty()) return std::nullopt;
  const char first = raw.front();
  // A number as it is written: whoever reads it checks its syntax.
  if (first == '-' || (first >= '0' && first <= '9')) return raw;
  if (first != '"' || raw.size() < 2 || raw.back() != '"') return std::nullopt;
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') != std::string_view::npos) {
    std::string_view unescaped;
    if (value.get_string().get(unescaped) != simdjson::SUCCESS) return std::nullopt;
    pending = PendingUnescape{field, unescaped};
  }
  return inner;
}

// The value at the first of field's paths that the document has.
template <typename Document>
std::optional<std::string_view> findField(Document& doc, const JsonField& field,
                                          std::size_t index,
                                          std::optional<PendingUnescape>& pending) {
  for (const std::vector<std::string>& path : field.paths) {
    simdjson::simdjson_result<ondemand::value> found = doc.find_field_unordered(path[0]);
    for (std::size_t step = 1; step < path.size(); ++step) {
      found = found.find_field_unordered(path[step]);
    }
    ondemand::value value;
    const simdjson::error_code error = found.get(value);
    if (error == simdjson::NO_SUCH_FIELD) continue;
    if (error != simdjson::SUCCESS) return std::nullopt;
    return scalarText(value, index, pending);
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::vector<std::string>>> parseJsonPaths(std::string_view text) {
  std::vector<std::vector<std::string>> paths(1);
  std::string key;
  const auto endKey = [&]() -> bool {
    if (key.empty()) return false;
    paths.back().push_back(std::move(key));
    key.clear();
    return true;
  };
  for (char c : text) {
    if (c == '.' || c == '|') {
      if (!endKey()) break;
      if (c == '|') paths.emplace_back();
    } else {
      key += c;
    }
  }
  if (!endKey()) {
    std::string message = "'";
    message += text;
    message += "' has an empty key";
    return std::unexpected(Error(std::move(message)));
  }
  return paths;
}

JsonLineScanner::JsonLineScanner(const JsonLayout& layout, std::span<char> text,
                                 bool atStreamEnd)
    : JsonLineScanner(layout) {
  // Lines that end at least kPadding bytes before the text's end are read
  // where they are; the rest from a copy with room after it.
  char* const end = text.data() + text.size();
  char* split = text.data();
  if (text.size() > kPadding) {
    const void* newline = memrchr(text.data(), '\n', text.size() - kPadding);
    if (newline != nullptr) split = static_cast<char*>(const_cast<void*>(newline)) + 1;
  }
  inPlace_ = LineCursor(std::string_view(text.data(), static_cast<std::size_t>(split - text.data())),
                        true);
  std::vector<char>& copy = threadScratch().copy;
  const auto copiedSize = static_cast<std::size_t>(end - split);
  if (copy.size() < copiedSize + kPadding) copy.resize(copiedSize + kPadding);
  std::memcpy(copy.data(), split, copiedSize);
  copied_ = LineCursor(std::string_view(copy.data(), copiedSize), atStreamEnd);
}

// The reader finds a key by going on from the last one it found, coming
// round to the start of the object when it must: fields looked up in the
// order they stand in the line are found in one pass. A log's lines all
// hold them in one order, so the order of the last line is kept.
void JsonLineScanner::followOrderOf(std::span<const LogField> fields) {
  const auto at = [&](std::uint8_t i) { return fields[i].value.data(); };
  for (std::size_t n = 1; n < fields.size(); ++n) {
    if (at(order_[n]) < at(order_[n - 1])) {
      std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(fields.size()),
                [&](std::uint8_t a, std::uint8_t b) { return at(a) < at(b); });
      return;
    }
  }
}

bool JsonLineScanner::matchNext(LogRecord& record) {
  LineCursor& lines = inPlace_.done() ? copied_ : inPlace_;
  const std::optional<std::string_view> line = lines.next();
  return line && match(*line, record);
}

JsonLineScanner::JsonLineScanner(const JsonLayout& layout)
    : layout_(layout), inPlace_({}, true), copied_({}, true) {
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint8_t>(i);
}

bool JsonLineScanner::matchLine(const JsonLayout& layout, std::string_view line,
                                std::vector<char>& room, LogRecord& record) {
  room.assign(line.begin(), line.end());
  room.resize(line.size() + kPadding);
  return JsonLineScanner(layout).match(std::string_view(room.data(), line.size()), record);
}

// Every line given to match lies in writable bytes (the caller's text or the
// thread's copy) with kPadding readable bytes after it.
bool JsonLineScanner::match(std::string_view line, LogRecord& record) {
  ondemand::parser& parser = threadScratch().parser;
  ondemand::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + kPadding).get(doc) !=
      simdjson::SUCCESS) {
    return false;
  }
  const std::span<LogField> fields = record.assignViews(layout_.size());
  std::array<std::optional<PendingUnescape>, kMaxFields> pending;
  for (std::size_t n = 0; n < layout_.size(); ++n) {
    const std::size_t i = order_[n];
    const std::optional<std::string_view> value = findField(doc, layout_[i], i, pending[i]);
    if (!value && layout_[i].required) return false;
    fields[i] = LogField{layout_[i].name, value.value_or(std::string_view())};
  }
  followOrderOf(fields);
  for (const std::optional<PendingUnescape>& unescape : pending) {
    if (!unescape) continue;
    LogField& field = fields[unescape->field];
    char* const at = const_cast<char*>(field.value.data());
    std::memcpy(at, unescape->unescaped.data(), unescape->unescaped.size());
    field.value = std::string_view(at, unescape->unescaped.size());
  }
  return true;
}

}  // namespace geotally
