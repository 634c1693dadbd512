#include "main/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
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
  const auto onSequence = [&](std::string_view sequence) {
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
  };
  const auto onByte = [&](unsigned char byte) {
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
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

// The entries by their keys' bytes. std::string compares through
// char_traits<char>, which orders bytes as unsigned values, so 0xFF sorts
// after 'z' whatever the sign of char.
std::vector<const StatsMap::value_type*> sortedByKey(const StatsMap& stats) {
  std::vector<const StatsMap::value_type*> countries;
  countries.reserve(stats.size());
  for (const auto& entry : stats) countries.push_back(&entry);
  std::ranges::sort(countries, {},
                    [](const auto* entry) -> const std::string& { return entry->first; });
  return countries;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A CSV field of the key on one line: quoted, quotes doubled, control
// characters and non-UTF-8 bytes as U+FFFD.
void appendCsvKey(std::string& out, std::string_view key) {
  out += '"';
  const auto onByte = [&](unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) {
      out += kReplacementCharacter;
    } else {
      if (byte == '"') out += '"';
      out += static_cast<char>(byte);
    }
  };
  walkUtf8(
      key, onByte, [&](std::string_view sequence) { out += sequence; },
      [&] { out += kReplacementCharacter; });
  out += '"';
}

// A label value of the text format: backslash, double quote and line feed
// escaped, everything else as it is but for bytes that are not UTF-8.
void appendLabelValue(std::string& out, std::string_view key) {
  const auto onByte = [&](unsigned char byte) {
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += static_cast<char>(byte);
    }
  };
  walkUtf8(
      key, onByte, [&](std::string_view sequence) { out += sequence; },
      [&] { out += kReplacementCharacter; });
}

struct Gauge {
  std::string_view name;
  std::string_view help;
  std::int64_t LogStats::*figure;
};

constexpr Gauge kGauges[] = {
    {"geotally_traffic_bytes", "Bytes of the response bodies sent to the clients of a country.",
     &LogStats::Traffic},
    {"geotally_requests", "Requests counted from the clients of a country.", &LogStats::Visits},
    {"geotally_unique_visitors",
     "Distinct client addresses among the requests counted from a country.",
     &LogStats::UniqueVisits},
    {"geotally_returning_visitors",
     "Distinct client addresses of a country seen in the tallies given to tell returning "
     "visitors by.",
     &LogStats::ReturningVisits},
    {"geotally_new_visitors",
     "Distinct client addresses of a country not seen in the tallies given to tell returning "
     "visitors by.",
     &LogStats::NewVisits},
};
// The figures and gauges without the visitors split: the first three.
constexpr std::size_t kWholeFigures = 3;

// The figures a report shows, in order: the split's two after the others.
struct Member {
  std::string_view name;
  std::int64_t LogStats::*figure;
};
constexpr Member kMembers[] = {
    {"Traffic", &LogStats::Traffic},           {"Visits", &LogStats::Visits},
    {"UniqueVisits", &LogStats::UniqueVisits}, {"ReturningVisits", &LogStats::ReturningVisits},
    {"NewVisits", &LogStats::NewVisits},
};

std::span<const Member> membersOf(VisitorSplit split) {
  return std::span(kMembers).first(split == VisitorSplit::none ? kWholeFigures
                                                               : std::size(kMembers));
}

}  // namespace

std::optional<ReportFormat> reportFormatNamed(std::string_view name) {
  if (name == "json") return ReportFormat::json;
  if (name == "csv") return ReportFormat::csv;
  if (name == "prometheus") return ReportFormat::prometheus;
  return std::nullopt;
}

std::string RenderCsvReport(const StatsMap& stats, VisitorSplit split) {
  const std::span<const Member> members = membersOf(split);
  std::string out = "Key";
  for (const Member& member : members) {
    out += ',';
    out += member.name;
  }
  for (const auto* entry : sortedByKey(stats)) {
    const auto& [key, figures] = *entry;
    out += '\n';
    appendCsvKey(out, key);
    for (const Member& member : members) {
      out += ',';
      out += std::to_string(figures.*member.figure);
    }
  }
  return out;
}

std::string RenderPrometheusReport(const StatsMap& stats, VisitorSplit split) {
  const std::vector<const StatsMap::value_type*> countries = sortedByKey(stats);
  std::string out;
  const std::span<const Gauge> gauges =
      std::span(kGauges).first(split == VisitorSplit::none ? kWholeFigures : std::size(kGauges));
  for (const Gauge& gauge : gauges) {
    if (!out.empty()) out += '\n';
    out += "# HELP " + std::string(gauge.name) + " " + std::string(gauge.help) + "\n";
    out += "# TYPE " + std::string(gauge.name) + " gauge";
    for (const auto* entry : countries) {
      out += '\n';
      out += gauge.name;
      out += "{country=\"";
      appendLabelValue(out, entry->first);
      out += "\"} ";
      out += std::to_string(entry->second.*gauge.figure);
    }
  }
  return out;
}

Result<std::string> RenderReportAs(const StatsMap& stats, ReportFormat format, VisitorSplit split) {
  switch (format) {
    case ReportFormat::csv:
      return RenderCsvReport(stats, split);
    case ReportFormat::prometheus:
      return RenderPrometheusReport(stats, split);
    case ReportFormat::json:
      break;
  }
  return RenderReport(stats, split);
}

Result<std::string> RenderReport(const StatsMap& stats, VisitorSplit split) {
  const std::span<const Member> members = membersOf(split);
  if (stats.empty()) return std::string("{}");
  const std::vector<const StatsMap::value_type*> countries = sortedByKey(stats);

  std::string out = "{\n";
  for (std::size_t i = 0; i < countries.size(); ++i) {
    const auto& [key, figures] = *countries[i];
    out += "  ";
    appendJsonString(out, key);
    out += ": {\n";
    for (std::size_t m = 0; m < members.size(); ++m) {
      appendMember(out, members[m].name, figures.*members[m].figure,
                   m + 1 < members.size() ? ",\n" : "\n");
    }
    out += i + 1 < countries.size() ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

}  // namespace geotally
