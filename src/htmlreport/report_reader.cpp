#include "htmlreport/report_reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "htmlreport/json_parser.h"
#include "support/quoted_text.h"

namespace geotally::html {

namespace {

// A key or a member name as messages on a terminal show it: the JSON
// reader has checked that it is UTF-8, so only control characters are
// escaped, as in JSON.
std::string quoted(std::string_view text) { return quoteForMessage(text, QuoteEscapes::json); }

// A report nests two levels; anything much deeper is not one, and the bound
// keeps the parser's recursion short on hostile input.
constexpr std::size_t kMaxDepth = 64;

constexpr std::array<std::string_view, 5> kMemberNames = {"Traffic", "Visits", "UniqueVisits",
                                                          "ReturningVisits", "NewVisits"};
// The members every key has; the rest, the visitors split, come together.
constexpr std::size_t kRequiredMembers = 3;

Error notAReport(const std::string& what) { return Error("not a geotally report: " + what); }

std::string describeNumber(const JsonValue& value) {
  return value.kind == JsonValue::Kind::number ? value.text : describeKind(value.kind);
}

Result<std::int64_t> readMember(const std::string& key, std::string_view name,
                                const JsonValue& value) {
  const std::string what = quoted(name) + " of key " + quoted(key);
  if (value.kind != JsonValue::Kind::number) {
    return std::unexpected(
        notAReport(what + " is " + describeKind(value.kind) + ", not an integer"));
  }
  const std::string& text = value.text;
  if (text.find_first_of(".eE") != std::string::npos) {
    return std::unexpected(notAReport(what + " is not an integer: " + describeNumber(value)));
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(notAReport(what + " is out of the 64-bit range: " + text));
  }
  return number;
}

Result<KeyStats> readCountry(const std::string& key, const JsonValue& value) {
  if (value.kind != JsonValue::Kind::object) {
    return std::unexpected(notAReport("the value of key " + quoted(key) + " is " +
                                      describeKind(value.kind) + ", not an object"));
  }
  std::array<std::optional<std::int64_t>, kMemberNames.size()> figures;
  for (const auto& [name, member] : value.members) {
    std::size_t index = 0;
    while (index < kMemberNames.size() && kMemberNames[index] != name) ++index;
    if (index == kMemberNames.size()) {
      return std::unexpected(
          notAReport("key " + quoted(key) + " has an unknown member " + quoted(name)));
    }
    if (figures[index]) {
      return std::unexpected(
          notAReport("key " + quoted(key) + " has the member " + quoted(name) + " twice"));
    }
    Result<std::int64_t> number = readMember(key, name, member);
    if (!number) return std::unexpected(number.error());
    figures[index] = *number;
  }
  const bool split = figures[kRequiredMembers] || figures[kRequiredMembers + 1];
  for (std::size_t index = 0; index < (split ? kMemberNames.size() : kRequiredMembers); ++index) {
    if (!figures[index]) {
      return std::unexpected(
          notAReport("key " + quoted(key) + " has no member " + quoted(kMemberNames[index])));
    }
  }
  KeyStats stats{key, *figures[0], *figures[1], *figures[2]};
  if (split) {
    stats.returningVisits = *figures[3];
    stats.newVisits = *figures[4];
    stats.visitorsSplit = true;
  }
  return stats;
}

}  // namespace

Result<ReportData> readReport(std::string_view text) {
  auto parsed = parseJson(text, kMaxDepth);
  if (!parsed) {
    const JsonParseError& failure = parsed.error();
    if (failure.kind == JsonParseError::Kind::tooDeep)
      return std::unexpected(notAReport(failure.what));
    return std::unexpected(Error("not JSON: " + failure.what));
  }
  if (parsed->kind != JsonValue::Kind::object) {
    return std::unexpected(
        notAReport(std::string("the input is ") + describeKind(parsed->kind) + ", not an object"));
  }
  ReportData report;
  std::set<std::string_view> seen;
  for (const auto& [key, value] : parsed->members) {
    if (!seen.insert(key).second) {
      return std::unexpected(notAReport("key " + quoted(key) + " appears twice"));
    }
    Result<KeyStats> country = readCountry(key, value);
    if (!country) return std::unexpected(country.error());
    // A report splits the visitors of every key or of none.
    if (!report.empty() && country->visitorsSplit != report.front().visitorsSplit) {
      const KeyStats& unsplit = country->visitorsSplit ? report.front() : *country;
      return std::unexpected(notAReport("key " + quoted(unsplit.key) + " has no member " +
                                        quoted(kMemberNames[3]) + ", which other keys have"));
    }
    report.push_back(std::move(*country));
  }
  return report;
}

}  // namespace geotally::html
