#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/direct_mapped_cache.h"

namespace geotally {

// One word of the crawler list: its text in lower case, matched anywhere
// in a user agent without regard to case. A word that ends a word only
// (such as "bot") matches where no letter follows it, and not after the
// letters that would make it part of another word ("cubot", a phone maker).
struct CrawlerWord {
  std::string_view text;
  bool endsWord = false;
  std::string_view notAfter = {};
};

// The words that name a crawler: search engines, SEO and AI crawlers, link
// previews, monitoring, and command-line clients and libraries.
std::span<const CrawlerWord> crawlerWords();

// Whether a user agent names a crawler by one of crawlerWords().
bool namesCrawler(std::string_view agent);

// namesCrawler with the answers for the user agents met last kept: a log's
// lines come from a few browsers and crawlers over and over, so most lines
// cost a compare with one kept text instead of a search. One per thread;
// it allocates nothing.
class CrawlerVerdicts {
 public:
  bool namesCrawler(std::string_view agent);

 private:
  // User agents longer than this are searched every time.
  static constexpr std::size_t kKeptLength = 320;
  // Two answers a hash: a log's few common user agents then seldom push
  // each other out. The one used less lately is replaced. The pairs are
  // kept apart from the texts, in a few cache lines: most lookups then
  // read one kept text, the one they match.
  struct Pair {
    std::array<std::uint16_t, 2> length{};  // 0: empty
    std::array<bool, 2> crawler{};
    std::uint8_t older = 0;
  };
  using Pairs = DirectMappedCache<Pair, 6>;
  Pairs pairs_;
  std::array<std::array<char, kKeptLength>, 2 * Pairs::kSlotCount> texts_;
};

}  // namespace geotally
