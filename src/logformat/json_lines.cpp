#include "logformat/json_lines.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "support/decimal.h"

namespace geotally {
namespace {

namespace ondemand = simdjson::ondemand;

constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// What a thread keeps from line to line: the reader, with the room it has
// grown, and the copy of the lines at the end of a text.
struct JsonScratch {
  ondemand::parser parser;
  std::vector<char> copy;
  // The unescaped strings of the line being read: the reader's own room
  // for them is reused when it goes back to a line's start.
  std::string unescaped;
};

// Scratch is handed on from thread to thread and never destroyed, so that
// later runs reuse the room the reader has grown. It is also never freed by
// our code: the library makes its parser's parts itself and frees them
// through an operator delete that AddressSanitizer does not see, which it
// would take for a mismatch.
class ScratchPool {
 public:
  static JsonScratch* take() {
    std::lock_guard lock(mutex());
    std::vector<JsonScratch*>& idle = idleScratch();
    if (idle.empty()) return new JsonScratch;
    JsonScratch* scratch = idle.back();
    idle.pop_back();
    return scratch;
  }
  static void give(JsonScratch* scratch) {
    std::lock_guard lock(mutex());
    idleScratch().push_back(scratch);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex* const held = new std::mutex;
    return *held;
  }
  static std::vector<JsonScratch*>& idleScratch() {
    static std::vector<JsonScratch*>* const idle = new std::vector<JsonScratch*>;
    return *idle;
  }
};

// A thread's scratch, back to the pool when the thread ends.
struct ThreadScratch {
  JsonScratch* scratch = ScratchPool::take();
  ~ThreadScratch() { ScratchPool::give(scratch); }
};

JsonScratch& threadScratch() {
  thread_local ThreadScratch held;
  return *held.scratch;
}

std::string_view trimTrailingSpace(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// The text of a scalar value: a string's contents, or a number as written.
// nullopt for anything else. The token's first byte tells its kind.
// What a value is: a scalar the reader takes, something else (an object,
// an array, a boolean, null), or a string it cannot read.
enum class Scalar { taken, other, broken };

Scalar scalarText(ondemand::value& value, std::string_view& text,
                  std::optional<std::string_view>& unescaped);

// An array's first string; anything else in an array is no value. The rest
// of the array is left for the reader to pass over.
Scalar firstOfArray(ondemand::value& value, std::string_view& text,
                    std::optional<std::string_view>& unescaped) {
  ondemand::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return Scalar::broken;
  for (simdjson::simdjson_result<ondemand::value> element : array) {
    ondemand::value first;
    if (std::move(element).get(first) != simdjson::SUCCESS) return Scalar::broken;
    if (trimTrailingSpace(first.raw_json_token()).starts_with('"')) {
      return scalarText(first, text, unescaped);
    }
    return Scalar::other;
  }
  return Scalar::other;
}

// The text of a scalar value: a string's contents, or a number as written
// (whoever reads it checks its syntax). A string with escapes gives its
// unescaped text too, to be written over its own bytes once the line is
// read: the reader keeps unescaped strings only until its next line.
Scalar scalarText(ondemand::value& value, std::string_view& text,
                  std::optional<std::string_view>& unescaped) {
  const std::string_view raw = trimTrailingSpace(value.raw_json_token());
  if (raw.empty()) return Scalar::broken;
  const char first = raw.front();
  if (first == '-' || isAsciiDigit(first)) {
    text = raw;
    return Scalar::taken;
  }
  if (first != '"') return Scalar::other;
  if (raw.size() < 2 || raw.back() != '"') return Scalar::broken;
  text = raw.substr(1, raw.size() - 2);
  if (text.find('\\') != std::string_view::npos) {
    std::string_view plain;
    if (value.get_string().get(plain) != simdjson::SUCCESS) return Scalar::broken;
    unescaped = plain;
  }
  return Scalar::taken;
}

// What looking a field up found.
enum class Lookup {
  found,
  absent,  // at none of its paths
  broken,  // the line is no JSON the reader can go on with
};

// Where the reader stands in a line: within the object that the last path
// found ended in, reached by that path's keys but its last.
struct Position {
  ondemand::document& doc;
  const std::vector<std::string>* lastPath = nullptr;
  ondemand::value lastObject;

  bool inObjectOf(const std::vector<std::string>& path) const {
    return lastPath != nullptr && path.size() == lastPath->size() && path.size() > 1 &&
           std::equal(path.begin(), path.end() - 1, lastPath->begin());
  }
  void rewind() {
    doc.rewind();
    lastPath = nullptr;
  }
};

// The value at path, looked for from where the reader stands on: keys are
// looked up in the order the line holds them, never coming round to the
// start of an object, which the reader does not do safely on a broken
// line. A path in the same object as the last one goes on in that object.
simdjson::error_code findPath(Position& at, const std::vector<std::string>& path,
                              ondemand::value& value) {
  if (at.inObjectOf(path)) {
    const simdjson::error_code error = at.lastObject.find_field(path.back()).get(value);
    if (error != simdjson::NO_SUCH_FIELD) return error;
  }
  at.lastPath = nullptr;
  simdjson::simdjson_result<ondemand::value> found = at.doc.find_field(path[0]);
  for (std::size_t step = 1; step < path.size(); ++step) {
    if (step + 1 == path.size()) {
      if (const simdjson::error_code error = std::move(found).get(at.lastObject)) return error;
      found = at.lastObject.find_field(path[step]);
    } else {
      found = found.find_field(path[step]);
    }
  }
  const simdjson::error_code error = std::move(found).get(value);
  if (error == simdjson::SUCCESS && path.size() > 1) at.lastPath = &path;
  return error;
}

// The value at the first of field's paths that the line has. Each path is
// looked for on from the last field found and, when not there, again from
// the line's start: a log's lines hold their keys in one order, which the
// layouts list their fields in. After any failure but a missing key the
// reader's state is not to be relied on, so the whole line is given up.
Lookup findField(Position& at, const JsonField& field, std::string_view& text,
                 std::optional<std::string_view>& unescaped) {
  for (const std::vector<std::string>& path : field.paths) {
    ondemand::value value;
    simdjson::error_code error = findPath(at, path, value);
    if (error == simdjson::NO_SUCH_FIELD) {
      at.rewind();
      error = findPath(at, path, value);
    }
    if (error == simdjson::NO_SUCH_FIELD || error == simdjson::INCORRECT_TYPE) {
      at.rewind();
      continue;
    }
    if (error != simdjson::SUCCESS) return Lookup::broken;
    const bool array =
        field.firstOfArray && trimTrailingSpace(value.raw_json_token()).starts_with('[');
    switch (array ? firstOfArray(value, text, unescaped) : scalarText(value, text, unescaped)) {
      case Scalar::broken:
        return Lookup::broken;
      case Scalar::other:
        continue;  // as if the path were not there
      case Scalar::taken:
        return Lookup::found;
    }
  }
  return Lookup::absent;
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

JsonLineScanner::JsonLineScanner(const JsonLayout& layout, std::span<char> text, bool atStreamEnd)
    : JsonLineScanner(layout) {
  // Lines that end at least kPadding bytes before the text's end are read
  // where they are; the rest from a copy with room after it.
  char* const end = text.data() + text.size();
  char* split = text.data();
  if (text.size() > kPadding) {
    const void* newline = memrchr(text.data(), '\n', text.size() - kPadding);
    if (newline != nullptr) split = static_cast<char*>(const_cast<void*>(newline)) + 1;
  }
  inPlace_ = LineCursor(
      std::string_view(text.data(), static_cast<std::size_t>(split - text.data())), true);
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

JsonLineScanner::JsonLineScanner(const JsonLayout& layout)
    : layout_(layout), inPlace_({}, true), copied_({}, true) {}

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
  std::string& store = threadScratch().unescaped;
  store.clear();
  // Where each field's unescaped text starts in store, and its length.
  std::array<std::optional<std::pair<std::size_t, std::size_t>>, kMaxFields> unescaped;
  Position at{doc, nullptr, {}};
  for (std::size_t i = 0; i < layout_.size(); ++i) {
    std::string_view text;
    std::optional<std::string_view> plain;
    const Lookup lookup = findField(at, layout_[i], text, plain);
    if (lookup == Lookup::broken || (lookup == Lookup::absent && layout_[i].required)) {
      return false;
    }
    fields[i] = LogField{layout_[i].name, text};
    if (plain) {
      unescaped[i] = std::pair(store.size(), plain->size());
      store.append(*plain);
    }
  }
  for (std::size_t i = 0; i < layout_.size(); ++i) {
    if (!unescaped[i]) continue;
    // Written over the string's own bytes, which are at least as many.
    const auto [start, length] = *unescaped[i];
    char* const at = const_cast<char*>(fields[i].value.data());
    std::memcpy(at, store.data() + start, length);
    fields[i].value = std::string_view(at, length);
  }
  return true;
}

}  // namespace geotally
