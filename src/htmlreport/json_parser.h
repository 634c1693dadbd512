#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "htmlreport/json_value.h"

namespace geotally::html {

// Why a text could not be read as JSON. Nesting deeper than the caller
// allows is told apart, since such a text may well be valid JSON.
struct JsonParseError {
  enum class Kind { syntax, tooDeep };
  Kind kind = Kind::syntax;
  std::string what;  // for example "unexpected character 'x' at line 3, column 7"
};

// Reads one JSON text (RFC 8259): one value with optional white space around
// it, strings in well-formed UTF-8. A UTF-8 byte order mark at the start is
// skipped. `maxDepth` bounds the nesting of arrays and objects.
std::expected<JsonValue, JsonParseError> parseJson(std::string_view text, std::size_t maxDepth);

}  // namespace geotally::html
