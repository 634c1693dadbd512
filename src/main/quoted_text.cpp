/*
 * Builds the quoted form in one pass, byte by byte, so a multi-byte UTF-8 character comes out as
 * several escapes: 0xC3 becomes \xc3, high digit first.
 */
#include "main/quoted_text.h"

namespace geotally {

std::string quoteForMessage(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte > 0x7F) {
      quoted += "\\x";
      quoted += hexDigits[byte >> 4];
      quoted += hexDigits[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace geotally
