#include "htmlreport/html_text.h"

#include "support/utf8.h"

namespace geotally::html {

void appendHtmlText(std::string& out, std::string_view text) {
  const auto onByte = [&](unsigned char byte) {
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case 0x7F:
        appendUtf8(out, U'\u2421');
        break;
      default:
        if (byte < 0x20) {
          appendUtf8(out, U'\u2400' + byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  };
  walkUtf8(
      text, onByte, [&](std::string_view sequence) { out += sequence; },
      [&] { out += "\xEF\xBF\xBD"; });
}

std::string htmlText(std::string_view text) {
  std::string out;
  appendHtmlText(out, text);
  return out;
}

std::string tooltipText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "&#10;";
    appendHtmlText(text, line);
  }
  return text;
}

}  // namespace geotally::html
