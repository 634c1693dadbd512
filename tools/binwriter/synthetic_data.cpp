/*
 * Writes made-up test data: a CSV of country ranges and a web server access log. All choices come
 * from one generator seeded by the caller, so a seed repeats its output within one build, and
 * adding, removing or moving a draw changes everything drawn after it. Both writers take their
 * IPv6 addresses from the same 2000::/4 block, so that addresses in the log can fall into the
 * ranges.
 */
#include "binwriter/synthetic_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace geotally::binwriter {
namespace {


// The order sets the frequency: pickCountry favours entries near the front.
constexpr const char* countries[] = {
    "US", "CN", "JP", "DE", "GB", "FR", "IN", "BR", "KR", "IT", "CA", "RU", "AU", "ES", "NL",
    "SE", "MX", "PL", "ID", "TR", "CH", "BE", "TW", "AR", "ZA", "NO", "AT", "DK", "FI", "IE",
    "SG", "HK", "IL", "UA", "CZ", "PT", "RO", "VN", "TH", "MY", "PH", "CL", "CO", "NZ", "GR",
    "HU", "EG", "SA", "AE", "PK", "NG", "KE", "BD", "PE", "VE", "IR", "BG", "SK", "LT", "RS"};
constexpr std::size_t countryCount = sizeof countries / sizeof countries[0];

using Random = std::mt19937_64;

// Most ranges belong to a few countries.
const char* pickCountry(Random& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Cubing a number between 0 and 1 pushes it towards 0. A draw of 0.5 becomes 0.125, and 0.125 *
  // 60 gives index 7, so about half of all draws land in the first eight entries. The remainder
  // below keeps the index in range should rounding ever yield 1.0.
  const double skewed = std::pow(unit(random), 3.0);
  return countries[static_cast<std::size_t>(skewed * countryCount) % countryCount];
}

std::string ipv4Text(std::uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, (number >> 16) & 255,
                (number >> 8) & 255, number & 255);
  return text;
}

std::string ipv6Text(std::uint64_t high, std::uint64_t low) {
  char text[48];
  // Writes all eight groups without shortening zeros to "::". The groups shifted by 48 have just
  // 16 bits left and need no mask.
  std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", unsigned(high >> 48),
                unsigned(high >> 32) & 0xffff, unsigned(high >> 16) & 0xffff,
                unsigned(high) & 0xffff, unsigned(low >> 48), unsigned(low >> 32) & 0xffff,
                unsigned(low >> 16) & 0xffff, unsigned(low) & 0xffff);
  return text;
}

// Client addresses, a fifth of them IPv6, drawn with a Zipf-like popularity.
class Clients {
 public:
  // Gives the address at index i the weight 1 / (i + 1)^1.05 and stores running totals: about 1,
  // 1.48 and 1.80 for the first three. The count must be at least 1, because pick reads the last
  // total.
  Clients(std::size_t count, Random& random) {
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 5 == 0) {
        // The shift leaves 60 random bits below the fixed top four, 0010, so the address lies
        // between 2000:: and the end of 2fff::/16.
        addresses_.push_back(ipv6Text((std::uint64_t{2} << 60) | (random() >> 4), random()));
      } else {
        addresses_.push_back(ipv4Text(static_cast<std::uint32_t>(random() >> 32)));
      }
      cumulative_.push_back((cumulative_.empty() ? 0.0 : cumulative_.back()) +
                            1.0 / std::pow(static_cast<double>(i + 1), 1.05));
    }
  }
  const std::string& pick(Random& random) const {
    std::uniform_real_distribution<double> unit(0.0, cumulative_.back());
    const double target = unit(random);
    // The first total not below the target marks the address: with totals 1, 1.48 and 1.80, a
    // target of 1.2 picks the second. Each address is thus hit in proportion to its own weight,
    // and the minimum guards against a target rounded past the last total.
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), target);
    return addresses_[std::min<std::size_t>(static_cast<std::size_t>(at - cumulative_.begin()),
                                            addresses_.size() - 1)];
  }

 private:
  std::vector<std::string> addresses_;
  std::vector<double> cumulative_;
};

constexpr const char* agents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.6478.71 Mobile Safari/537.36",
    "curl/8.5.0",
    "Wget/1.21.3",
    "Mozilla/5.0 (compatible; ExampleBot/2.1; +https://bot.example.com/about)",
    "-"};
constexpr const char* paths[] = {"/", "/index.html", "/about", "/static/app.3f9a1c.js",
                                 "/static/site.css", "/images/logo.png",
                                 "/api/v2/items?page=2&sort=recent", "/feed.xml",
                                 "/blog/2026/11/a-long-article-title-with-words",
                                 "/favicon.ico"};
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
struct Zone {
  const char* text;
  // Must agree with the text: the log adds these seconds to UTC and prints the text beside the
  // result.
  int seconds;
};
constexpr Zone zones[] = {{"+0000", 0}, {"-0700", -7 * 3600}, {"+0100", 3600}, {"+0530", 19800}};

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
  // of 1970 becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that year, shifted
  // month 10, which comes out as 1 January 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and 153 is the length of the five months from March to July.
  // Shifted months 10 and 11 are January and February, which belong to the next calendar year,
  // hence the 1 added to the year.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

void writeSyntheticRanges(std::FILE* out, std::size_t ipv4Ranges, std::size_t ipv6Ranges,
                           std::uint64_t seed) {
  Random random(seed);
  // IPv4: the whole space cut at random points.
  std::vector<std::uint32_t> cuts(ipv4Ranges > 0 ? ipv4Ranges - 1 : 0);
  for (std::uint32_t& cut : cuts) cut = static_cast<std::uint32_t>(random() >> 32);
  // Address 0 always starts a range, which is why one random cut fewer is drawn. A request for 0
  // or 1 ranges gives one line for the whole space.
  cuts.push_back(0);
  std::sort(cuts.begin(), cuts.end());
  // Equal cuts would make a range whose end lies below its start. Dropping them can leave fewer
  // ranges than requested.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::uint32_t last = i + 1 < cuts.size() ? cuts[i + 1] - 1 : 0xffffffffu;
    std::fprintf(out, "%s,%s,%s\n", ipv4Text(cuts[i]).c_str(), ipv4Text(last).c_str(),
                pickCountry(random));
  }
  // IPv6: the global unicast block 2000::/4, cut at random /64 boundaries.
  std::vector<std::uint64_t> starts(ipv6Ranges);
  for (std::uint64_t& start : starts) start = (std::uint64_t{2} << 60) | (random() >> 4);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Each range ends just below the next start, and the last at the top of 2000::/4. Addresses
    // below the first start stay uncovered.
    const std::uint64_t lastHigh =
        i + 1 < starts.size() ? starts[i + 1] - 1 : (std::uint64_t{3} << 60) - 1;
    std::fprintf(out, "%s,%s,%s\n", ipv6Text(starts[i], 0).c_str(),
                ipv6Text(lastHigh, ~std::uint64_t{0}).c_str(), pickCountry(random));
  }
}

// Starts at 2026-11-01T00:00:00Z and spreads the lines evenly over three days.
void writeSyntheticLog(std::FILE* out, std::size_t lines, std::size_t addressCount,
                       std::uint64_t seed) {
  Random random(seed);
  const Clients clients(addressCount, random);
  const std::int64_t firstSecond = 1793491200;  // 2026-11-01T00:00:00Z
  // 259200 lines come out one second apart; the max avoids a division by zero.
  const double secondsPerLine = 3.0 * 86400 / static_cast<double>(std::max<std::size_t>(lines, 1));
  std::string line;
  for (std::size_t i = 0; i < lines; ++i) {
    // The zone changes every 100000 lines. The printed clock jumps at each change, while the
    // moments it stands for never go backwards.
    const Zone& zone = zones[(i / 100000) % 4];
    const std::int64_t local =
        firstSecond + static_cast<std::int64_t>(static_cast<double>(i) * secondsPerLine) +
        zone.seconds;
    int year, month, day;
    civilFromDays(local / 86400, year, month, day);
    const int secondOfDay = static_cast<int>(local % 86400);
    // One draw settles several choices through different divisors. 404 is tested before 304, so a
    // multiple of both 20 and 7, such as 140, gives 404.
    const std::uint64_t dice = random();
    const int status = dice % 20 == 0 ? 404 : dice % 7 == 0 ? 304 : 200;
    // A 304 has no body and draws no number here, so the status also affects how far the generator
    // advances.
    const std::uint64_t bytes = status == 304 ? 0 : 200 + (random() % 60000);
    char head[128];
    std::snprintf(head, sizeof head, "[%02d/%s/%04d:%02d:%02d:%02d %s]", day, months[month - 1],
                  year, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, zone.text);
    line = clients.pick(random);
    line += " - - ";
    line += head;
    line += " \"GET ";
    line += paths[random() % (sizeof paths / sizeof paths[0])];
    line += " HTTP/1.1\" ";
    line += std::to_string(status);
    line += ' ';
    line += dice % 97 == 0 ? std::string("-") : std::to_string(bytes);
    line += dice % 3 == 0 ? " \"https://www.example.com/\" \"" : " \"-\" \"";
    line += agents[random() % (sizeof agents / sizeof agents[0])];
    line += "\"";
    // Cut before the newline is added, so the damage stays within this line and the next one
    // starts cleanly.
    if (dice % 499 == 0) line.resize(line.size() / 2);  // a line cut short
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

}  // namespace geotally::binwriter
