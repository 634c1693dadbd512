#include "htmlreport/html_text.h"

#include "support/utf8.h"

namespace geotally::html {

void appendHtmlText(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = multiByteSequenceLength(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out += text.substr(i, length);
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case 0x7F: appendUtf8(out, U'\u2421'); break;
      default:
        if (byte < 0x20) {
          appendUtf8(out, U'\u2400' + byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
}

std::string htmlText(std::string_view text) {
  std::string out;
  appendHtmlText(out, text);
  return out;
}

}  // namespace geotally::html
