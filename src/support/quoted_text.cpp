#include "support/quoted_text.h"

namespace geotally {
namespace {

bool escaped(unsigned char byte, QuoteEscapes escapes) {
  if (byte < 0x20) return true;
  return escapes == QuoteEscapes::bytes ? byte > 0x7F : byte == 0x7F;
}

}  // namespace

std::string quoteForMessage(std::string_view text, QuoteEscapes escapes) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (escaped(byte, escapes)) {
      quoted += escapes == QuoteEscapes::bytes ? "\\x" : "\\u00";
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
