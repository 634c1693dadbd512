#include "logformat/json_lines.h"

#include <simdjson.h>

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
// nullopt for anything else, or a value that cannot be read.
std::optional<std::string_view> scalarText(ondemand::value& value, std::size_t field,
                                           std::optional<PendingUnescape>& pending) {
  ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
  std::string_view raw;
  if (type != ondemand::json_type::string && type != ondemand::json_type::number) {
    return std::nullopt;
  }
  raw = trimTrailingSpace(value.raw_json_token());
  if (type == ondemand::json_type::number) return raw;
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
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
    : layout_(layout), inPlace_({}, true), copied_({}, atStreamEnd) {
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

bool JsonLineScanner::matchNext(LogRecord& record) {
  LineCursor& lines = inPlace_.done() ? copied_ : inPlace_;
  const std::optional<std::string_view> line = lines.next();
  return line && match(*line, record);
}

bool JsonLineScanner::matchLine(const JsonLayout& layout, std::string_view line,
                                LogRecord& record) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\n');
  JsonLineScanner scanner(layout, text, true);
  return scanner.matchNext(record);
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
  std::array<std::optional<PendingUnescape>, 8> pending;
  for (std::size_t i = 0; i < layout_.size(); ++i) {
    std::optional<PendingUnescape> escaped;
    const std::optional<std::string_view> value = findField(doc, layout_[i], i, escaped);
    if (!value && layout_[i].required) return false;
    fields[i] = LogField{layout_[i].name, value.value_or(std::string_view())};
    if (escaped && i < pending.size()) pending[i] = escaped;
    if (escaped && i >= pending.size()) return false;
  }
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
