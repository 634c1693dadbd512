// Layouts and the lines read by them: the first input line is a
// --log-format value (a template, an Apache string, json:..., or a name)
// and the rest lines of a log. Whatever compiles must read every line
// without a crash, the same way over a whole text as line by line; JSON
// lines also by the named JSON layouts. The client chosen behind proxies
// from the fields is always one of the texts it was chosen from.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/json_lines.h"
#include "logformat/line_scanner.h"
#include "logformat/log_layout.h"
#include "parser/crawler_agents.h"
#include "parser/real_client.h"
#include "testing/plain_lines.h"

namespace {

using geotally::LogRecord;

void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s on line of %zu bytes: %.*s\n", what, line.size(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

std::map<std::string, std::string> fieldsOf(const LogRecord& record) {
  std::map<std::string, std::string> fields;
  for (const geotally::LogField& field : record.fields()) {
    fields[std::string(field.name)] = std::string(field.value);
  }
  return fields;
}

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

const geotally::TrustedProxies& proxies() {
  static const geotally::TrustedProxies all = [] {
    geotally::TrustedProxies made;
    for (std::string_view block : {"10.0.0.0/8", "2001:db8::/32", "192.0.2.1"})
      (void)made.add(block);
    return made;
  }();
  return all;
}

void checkRealClient(const LogRecord& record) {
  const std::span<const geotally::LogField> fields = record.fields();
  if (fields.size() < 2) return;
  const std::string_view connecting = fields[0].value;
  const std::string_view forwarded = fields[fields.size() - 1].value;
  const std::string_view client = geotally::realClient(connecting, forwarded, proxies());
  if (!within(client, connecting) && !within(client, forwarded)) {
    fail("the client is none of the texts", forwarded);
  }
}

// Kept answers must be the search's, whatever the fields hold.
void checkCrawlerVerdicts(const LogRecord& record) {
  static geotally::CrawlerVerdicts verdicts;
  for (const geotally::LogField& field : record.fields()) {
    if (verdicts.namesCrawler(field.value) != geotally::namesCrawler(field.value)) {
      fail("the kept crawler answer is not the search's", field.value);
    }
  }
}

// Lines matched over the whole text must be those matched one at a time.
template <typename MatchOne, typename Scanner>
void compare(Scanner& scanner, const std::vector<std::string_view>& lines,
             const MatchOne& matchOne) {
  LogRecord scanned;
  for (std::string_view line : lines) {
    if (scanner.done()) fail("the scanner missed lines", line);
    const bool matched = scanner.matchNext(scanned);
    LogRecord alone;
    if (matched != matchOne(line, alone)) fail("scanner and one line differ on matching", line);
    if (matched && fieldsOf(scanned) != fieldsOf(alone)) fail("scanner and one line differ", line);
    if (matched) checkRealClient(scanned);
    if (matched) checkCrawlerVerdicts(scanned);
  }
}

void readJson(const geotally::JsonLayout& layout, std::string_view text) {
  std::string copy(text);
  const std::vector<std::string_view> lines = geotally::testing::plainLines(text, true);
  geotally::JsonLineScanner scanner(layout, std::span(copy.data(), copy.size()), true);
  std::vector<char> room;
  compare(scanner, lines, [&](std::string_view line, LogRecord& record) {
    return geotally::JsonLineScanner::matchLine(layout, line, room, record);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view layoutText = input.substr(0, newline);
  const std::string_view text = input.substr(newline + 1);

  const geotally::Result<geotally::LogLayout> layout = geotally::NewLogLayout(layoutText);
  if (layout && layout->lineFormat() != nullptr) {
    const geotally::LineFormat& format = *layout->lineFormat();
    geotally::LineScanner scanner(format, text, true);
    compare(scanner, geotally::testing::plainLines(text, true),
            [&](std::string_view line, LogRecord& record) { return format.Match(line, record); });
  } else if (layout) {
    readJson(*layout->jsonLayout(), text);
  }
  for (std::string_view name : {"caddy", "traefik"})
    readJson(*geotally::NewLogLayout(name)->jsonLayout(), text);
  return 0;
}
