#pragma once

#include <string>
#include <string_view>

namespace geotally {

// How a quoted text shows the bytes that a message should not carry as
// they are.
enum class QuoteEscapes {
  // Every byte outside 0x20..0x7F as \xNN, so that any value prints as one
  // line of ASCII: for arguments and values of unknown encoding.
  bytes,
  // Control characters and DEL as \u00NN, as JSON writes them; every other
  // byte as it is: for text already known to be UTF-8.
  json,
};

// The text between double quotes, '"' and '\' escaped by a backslash, and
// the bytes that escapes names written as it says.
std::string quoteForMessage(std::string_view text, QuoteEscapes escapes = QuoteEscapes::bytes);

}  // namespace geotally
