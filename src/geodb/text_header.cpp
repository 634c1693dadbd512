#include "geodb/text_header.h"

#include "support/utf8.h"

namespace geotally {
namespace {

bool isTextByte(unsigned char byte) {
  const bool printable = byte >= 0x20 && byte < 0x7F;
  const bool blank = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
  return printable || blank;
}

// Whether the rest of the header is a lead byte and the continuation bytes
// after it: a multi-byte character cut where the header ends.
bool isCutSequence(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || rest.size() >= length) return false;
  for (const char byte : rest.substr(1)) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

bool isTextHeader(std::string_view header) {
  if (header.empty()) return false;
  for (std::size_t i = 0; i < header.size();) {
    const auto byte = static_cast<unsigned char>(header[i]);
    if (byte < 0x80) {
      if (!isTextByte(byte)) return false;
      ++i;
      continue;
    }
    const std::size_t length = multiByteSequenceLength(header.substr(i));
    if (length == 0) return isCutSequence(header.substr(i));
    i += length;
  }
  return true;
}

Error textHeaderError(std::string_view path) {
  std::string text(path);
  text += " is text, not an IP2Location BIN database (make-geodb builds one from range lists)";
  return Error(std::move(text));
}

}  // namespace geotally
