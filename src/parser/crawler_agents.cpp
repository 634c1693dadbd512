#include "parser/crawler_agents.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace geotally {
namespace {

// Chosen so that a person's browser or an app is not taken for a crawler:
// "bot" only where a word ends ("Googlebot/2.1", "Pingdom.com_bot_"), so
// that "Bottle" or "Botswana" do not count, and never in "Cubot"; the
// command-line clients and libraries with the slash of their version, so
// that "curl/8.5.0" counts and "curly" does not. The HTTP libraries apps
// are built on (okhttp, Dalvik, Alamofire, CFNetwork) are left alone: their
// requests are people's.
constexpr CrawlerWord kWords[] = {
    // Any crawler that says what it is.
    {"bot", true, "cu"},
    {"crawl"},
    {"spider"},
    {"slurp"},
    // Search engines and archives whose crawlers say neither.
    {"mediapartners-google"},
    {"feedfetcher-google"},
    {"google-inspectiontool"},
    {"googleother"},
    {"apis-google"},
    {"google-safety"},
    {"bingpreview"},
    {"ia_archiver"},
    // Link previews.
    {"facebookexternalhit"},
    {"meta-externalagent"},
    {"meta-externalfetcher"},
    {"whatsapp/"},
    {"skypeuripreview"},
    {"embedly"},
    // AI crawlers and assistants fetching pages.
    {"chatgpt-user"},
    {"claude-web"},
    {"claude-user"},
    {"anthropic-ai"},
    {"perplexity-user"},
    {"cohere-ai"},
    // SEO and page-speed tools.
    {"sitebulb"},
    {"lighthouse"},
    {"headlesschrome"},
    {"phantomjs"},
    // Monitoring and health checks.
    {"pingdom"},
    {"statuscake"},
    {"site24x7"},
    {"check_http"},
    {"nagios"},
    {"zabbix"},
    {"datadog"},
    {"newrelicpinger"},
    {"kube-probe/"},
    {"elb-healthchecker/"},
    {"googlehc/"},
    {"blackbox exporter"},
    {"uptime-kuma"},
    {"hetrixtools"},
    {"prometheus/"},
    // Command-line clients and HTTP libraries of scripts.
    {"curl/"},
    {"wget/"},
    {"python-requests/"},
    {"python-urllib/"},
    {"python-httpx/"},
    {"aiohttp/"},
    {"scrapy/"},
    {"go-http-client/"},
    {"java/"},
    {"apache-httpclient/"},
    {"libwww-perl/"},
    {"httpie/"},
    {"node-fetch/"},
    {"axios/"},
};
static_assert(std::size(kWords) < 256, "words are indexed by a byte");

// Bytes by how often user agents hold them, rarest first: each word is
// looked for at its rarest byte, so that a browser's user agent stops the
// search at a few bytes, not at every one. Bytes not listed are rarer still.
constexpr std::string_view kByCommonness = "=qy[]+-:9v_2,uz8gdf4x7w)(bh;rc6nstp35mk/a0o1lei. ";

constexpr char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr bool isLetter(char c) { return lowered(c) >= 'a' && lowered(c) <= 'z'; }

// Where a word is looked for from: its rarest byte.
struct Anchor {
  std::uint8_t word;
  std::uint8_t offset;
};

// For each byte, the words anchored at it, as the search meets them.
struct AnchorTable {
  std::array<std::uint8_t, 256> first{};  // index into anchors, one past the byte's own
  std::array<std::uint8_t, 256> count{};
  std::vector<Anchor> anchors;
};

std::size_t commonness(char c) {
  const std::size_t rank = kByCommonness.find(c);
  return rank == std::string_view::npos ? 0 : rank + 1;
}

AnchorTable makeAnchorTable() {
  std::array<std::vector<Anchor>, 256> byByte;
  for (std::size_t w = 0; w < std::size(kWords); ++w) {
    const std::string_view text = kWords[w].text;
    std::size_t best = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (commonness(text[i]) < commonness(text[best])) best = i;
    }
    byByte[static_cast<unsigned char>(text[best])].push_back(
        {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(best)});
  }
  AnchorTable table;
  for (std::size_t b = 0; b < 256; ++b) {
    table.first[b] = static_cast<std::uint8_t>(table.anchors.size());
    table.count[b] = static_cast<std::uint8_t>(byByte[b].size());
    table.anchors.insert(table.anchors.end(), byByte[b].begin(), byByte[b].end());
  }
  // Upper-case letters find the words of their lower-case ones.
  for (char c = 'A'; c <= 'Z'; ++c) {
    table.first[static_cast<unsigned char>(c)] =
        table.first[static_cast<unsigned char>(lowered(c))];
    table.count[static_cast<unsigned char>(c)] =
        table.count[static_cast<unsigned char>(lowered(c))];
  }
  return table;
}

const AnchorTable& anchorTable() {
  static const AnchorTable table = makeAnchorTable();
  return table;
}

bool sameLowered(const char* text, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lowered(text[i]) != lower[i]) return false;
  }
  return true;
}

// Whether word stands in agent at start.
bool wordAt(std::string_view agent, std::size_t start, const CrawlerWord& word) {
  if (start + word.text.size() > agent.size()) return false;
  if (!sameLowered(agent.data() + start, word.text)) return false;
  const std::size_t end = start + word.text.size();
  if (word.endsWord && end < agent.size() && isLetter(agent[end])) return false;
  const std::size_t before = word.notAfter.size();
  return before == 0 || start < before ||
         !sameLowered(agent.data() + start - before, word.notAfter);
}

}  // namespace

std::span<const CrawlerWord> crawlerWords() { return kWords; }

bool namesCrawler(std::string_view agent) {
  const AnchorTable& table = anchorTable();
  for (std::size_t i = 0; i < agent.size(); ++i) {
    const auto byte = static_cast<unsigned char>(agent[i]);
    const std::size_t count = table.count[byte];
    if (count == 0) continue;
    for (std::size_t a = table.first[byte]; a < table.first[byte] + count; ++a) {
      const Anchor anchor = table.anchors[a];
      if (i >= anchor.offset && wordAt(agent, i - anchor.offset, kWords[anchor.word])) return true;
    }
  }
  return false;
}

bool CrawlerVerdicts::namesCrawler(std::string_view agent) {
  const std::size_t length = agent.size();
  if (length < 8 || length > kKeptLength) return geotally::namesCrawler(agent);
  const auto word = [&](std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, agent.data() + at, sizeof value);
    return value;
  };
  // Browsers' user agents mostly differ in their middle and at their end.
  const std::uint64_t hash = word(length - 8) ^ (word(length / 2 - 4) * 31) ^ length;
  Pair& pair = pairs_.slotFor(hash);
  char* const texts = texts_[2 * Pairs::indexOf(hash)].data();
  for (std::uint8_t i = 0; i < 2; ++i) {
    if (pair.length[i] == length &&
        std::memcmp(texts + i * kKeptLength, agent.data(), length) == 0) {
      pair.older = static_cast<std::uint8_t>(1 - i);
      return pair.crawler[i];
    }
  }
  const std::uint8_t replaced = pair.older;
  pair.older = static_cast<std::uint8_t>(1 - replaced);
  pair.crawler[replaced] = geotally::namesCrawler(agent);
  pair.length[replaced] = static_cast<std::uint16_t>(length);
  std::memcpy(texts + replaced * kKeptLength, agent.data(), length);
  return pair.crawler[replaced];
}

}  // namespace geotally
