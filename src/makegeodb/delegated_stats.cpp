#include "makegeodb/delegated_stats.h"

#include <optional>
#include <vector>

#include "makegeodb/csv_records.h"
#include "support/decimal.h"

namespace geotally::makegeodb {

namespace {

constexpr std::string_view kFieldsExpected = "registry|cc|type|start|value|date|status";

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a text that are neither blank nor a comment, trimmed, with
// their numbers from 1.
class RecordLines {
 public:
  explicit RecordLines(std::string_view text) : rest_(stripByteOrderMark(text)) {}

  bool next(std::string_view& line) {
    while (!rest_.empty()) {
      // Skipped lines are counted too, so number() matches the line in the file.
      ++number_;
      const std::size_t newline = rest_.find('\n');
      line = trim(rest_.substr(0, newline));
      // Taking the newline along means that a text ending in one yields no extra empty line.
      rest_.remove_prefix(newline == std::string_view::npos ? rest_.size() : newline + 1);
      if (!line.empty() && !line.starts_with('#')) return true;
    }
    return false;
  }

  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

void split(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (std::size_t start = 0;;) {
    const std::size_t bar = line.find('|', start);
    // Without a further bar the length is huge and substr cuts it to the rest of the line. A bar
    // at the very end leaves start at the line's size, which gives a last empty field.
    fields.push_back(trim(line.substr(start, bar - start)));
    if (bar == std::string_view::npos) return;
    start = bar + 1;
  }
}

// Only `a` is lowered, so `b` must be given in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char lower = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (lower != b[i]) return false;
  }
  return true;
}

Result<AddressBlock> ipv4Block(std::string_view start, std::string_view count) {
  const std::optional<std::uint32_t> first = parseIpv4(start);
  if (!first) return std::unexpected(Error("invalid start \"" + std::string(start) + "\""));
  const std::optional<Uint128> size = readWideDecimal(count);
  if (!size || *size == 0 || *size > kIpv4Maximum + 1) {
    return std::unexpected(Error("invalid address count \"" + std::string(count) + "\""));
  }
  const Uint128 last = *first + *size - 1;
  if (last > kIpv4Maximum) {
    return std::unexpected(Error(std::string(count) + " addresses from " + std::string(start) +
                                 " run past the end of IPv4"));
  }
  return AddressBlock{AddressFamily::ipv4, *first, last};
}

Result<AddressBlock> ipv6Block(std::string_view start, std::string_view prefix) {
  const std::optional<Uint128> first = parseIpv6(start);
  if (!first) return std::unexpected(Error("invalid start \"" + std::string(start) + "\""));
  return blockOfPrefix(AddressFamily::ipv6, *first, start, prefix);
}

}  // namespace

bool looksLikeDelegatedStats(std::string_view text) {
  RecordLines lines(text);
  std::string_view first;
  // A comma rules the format out, so a comma-separated list with a bar in its first record is not
  // mistaken for it.
  return lines.next(first) && first.find('|') != std::string_view::npos &&
         first.find(',') == std::string_view::npos;
}

namespace {

Status readRecord(std::string_view line, RangeOrigin origin, const CountryNames& names,
                  std::vector<std::string_view>& fields, CountryRanges& ranges) {
  split(line, fields);
  // Summary lines may have just six fields, so they must be passed over before the count is
  // checked.
  if (fields.size() >= 6 && fields[5] == "summary") return {};
  if (fields.size() < 7) {
    return std::unexpected(Error("expected " + std::string(kFieldsExpected) + " but found " +
                                 std::to_string(fields.size()) + " fields"));
  }
  const std::string_view type = fields[2];
  if (type == "asn") return {};
  if (type != "ipv4" && type != "ipv6") {
    return std::unexpected(Error("unknown type \"" + std::string(type) + "\""));
  }
  const std::string_view status = fields[6];
  // Ranges of another status are left out before their start and size are parsed, so bad values
  // there cause no error. Their addresses stay uncovered unless another range holds them.
  if (!equalsIgnoringCase(status, "allocated") && !equalsIgnoringCase(status, "assigned")) {
    return {};
  }
  // The fifth field means different things: a number of addresses for ipv4, which need not be a
  // power of two, and a prefix length for ipv6.
  const Result<AddressBlock> block =
      type == "ipv4" ? ipv4Block(fields[3], fields[4]) : ipv6Block(fields[3], fields[4]);
  if (!block) return std::unexpected(block.error());
  const std::string_view code = fields[1];
  const auto name = names.find(std::string(code));
  return ranges.add(*block, code, name == names.end() ? code : std::string_view(name->second),
                    origin);
}

}  // namespace

Status readDelegatedStats(std::string_view text, std::uint32_t input, const CountryNames& names,
                          CountryRanges& ranges) {
  RecordLines lines(text);
  std::vector<std::string_view> fields;
  std::string_view line;
  for (bool first = true; lines.next(line); first = false) {
    if (first && isAsciiDigit(line[0])) continue;  // the version line
    if (Status read = readRecord(line, {input, lines.number()}, names, fields, ranges); !read) {
      return std::unexpected(wrapError(read.error(), "line " + std::to_string(lines.number())));
    }
  }
  return {};
}

}  // namespace geotally::makegeodb
