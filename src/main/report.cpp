/*
 * Writes the statistics as JSON text by appending to one string. RenderReport sorts pointers to
 * the map's entries, so the map is neither copied nor changed, and then writes one object per
 * country. Names and keys go through appendJsonString, which leaves the decoding to walkUtf8 and
 * only decides what to write for a single byte, a longer sequence or invalid input.
 */
#include "main/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "support/utf8.h"

namespace geotally {

namespace {

// Escapes that keep the report safe to embed in HTML and script text, and
// that turn any byte string into valid UTF-8.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out += '"';
  // U+2028 and U+2029 may stand unescaped in JSON, but older JavaScript engines take them for line
  // ends inside a string literal.
  const auto onSequence = [&](std::string_view sequence) {
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
  };
  // Escaping the angle brackets keeps a key such as "</script>" from closing the element the
  // report is embedded in.
  const auto onByte = [&](unsigned char byte) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hexDigits[byte >> 4];
          out += hexDigits[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
  };
  walkUtf8(text, onByte, onSequence, [&] { out += "\\ufffd"; });
  out += '"';
}

// The caller passes the separator in `end`, because JSON allows no comma after the last member.
void appendMember(std::string& out, std::string_view name, std::int64_t value,
                  std::string_view end) {
  out += "    ";
  appendJsonString(out, name);
  out += ": ";
  out += std::to_string(value);
  out += end;
}

}  // namespace

Result<std::string> RenderReport(const StatsMap& stats) {
  if (stats.empty()) return std::string("{}");
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, so 0xFF sorts after 'z' whatever the sign of char.
  std::vector<const StatsMap::value_type*> countries;
  countries.reserve(stats.size());
  for (const auto& entry : stats) countries.push_back(&entry);
  std::ranges::sort(countries, {}, [](const auto* entry) -> const std::string& { return entry->first; });

  std::string out = "{\n";
  for (std::size_t i = 0; i < countries.size(); ++i) {
    const auto& [key, figures] = *countries[i];
    out += "  ";
    appendJsonString(out, key);
    out += ": {\n";
    appendMember(out, "Traffic", figures.Traffic, ",\n");
    appendMember(out, "Visits", figures.Visits, ",\n");
    appendMember(out, "UniqueVisits", figures.UniqueVisits, "\n");
    out += i + 1 < countries.size() ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

}  // namespace geotally
