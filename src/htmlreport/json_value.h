#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace geotally::html {

// A parsed JSON value. Objects keep their members in the order written,
// duplicates included, so that a reader can refuse them; numbers keep their
// text, so that a reader decides what range and form it accepts.
struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's decoded UTF-8, or a number as written
  std::vector<JsonValue> elements;
  std::vector<std::pair<std::string, JsonValue>> members;
};

// "an object", "a string", ... for messages.
const char* describeKind(JsonValue::Kind kind);

}  // namespace geotally::html
