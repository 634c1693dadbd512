#pragma once

#include <string>

#include "tally/address_ranges.h"

namespace geotally {

// Whether the lines of crawlers were counted.
enum class CrawlerSetting : std::uint8_t { kept, leftOut };

// What a tally's counts leave out and how they count: a tally says what it
// does not hold, so that it is added only to what was counted alike.
struct TallySettings {
  static constexpr unsigned kWholeAddress = 128;

  CrawlerSetting crawlers = CrawlerSetting::kept;
  // No request from these addresses is counted.
  AddressRanges excluded;
  // IPv6 clients are counted by networks of this many bits; 128: by
  // address.
  unsigned ipv6Prefix = kWholeAddress;

  friend bool operator==(const TallySettings&, const TallySettings&) = default;
};

// "crawlers kept" or "crawlers left out (--exclude-crawlers)".
std::string describeCrawlers(CrawlerSetting crawlers);

}  // namespace geotally
