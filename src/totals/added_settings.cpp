#include "totals/added_settings.h"

#include <optional>

namespace geotally {
namespace {

constexpr std::string_view kContext = "error adding tallies: ";

std::string networks(unsigned prefix) {
  std::string text(1, '/');
  text.append(std::to_string(prefix));
  return text;
}

std::unexpected<Error> refused(std::string text) {
  return std::unexpected(Error(std::string(kContext) + text));
}

}  // namespace

Status checkCrawlerSettings(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, const RunSettings& run) {
  for (std::size_t t = 1; t < tallies.size(); ++t) {
    const CrawlerSetting first = tallies[0]->settings.crawlers;
    if (tallies[t]->settings.crawlers != first) {
      return refused(paths[0] + " was made with " + describeCrawlers(first) + " and " + paths[t] +
                     " with " + describeCrawlers(tallies[t]->settings.crawlers) +
                     ": tallies made with different crawler settings cannot be added together");
    }
  }
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    if (tallies[t]->settings.crawlers == run.crawlers) continue;
    if (run.crawlers == CrawlerSetting::leftOut) {
      return refused(paths[t] + " was made with " + describeCrawlers(CrawlerSetting::kept) +
                     ", this run with " + describeCrawlers(run.crawlers) +
                     ": a tally holds no user agents to leave crawlers out afterwards");
    }
    return refused(paths[t] + " was made with " + describeCrawlers(CrawlerSetting::leftOut) +
                   ", this run with " + describeCrawlers(run.crawlers) +
                   ": add it with --exclude-crawlers");
  }
  return {};
}

Result<unsigned> chooseIpv6Prefix(const std::vector<std::string>& paths,
                                  const std::vector<const TallyRun*>& tallies,
                                  const RunSettings& run) {
  if (run.ipv6Prefix) {
    for (std::size_t t = 0; t < tallies.size(); ++t) {
      const unsigned held = tallies[t]->settings.ipv6Prefix;
      if (held < *run.ipv6Prefix) {
        return refused(paths[t] + " counts IPv6 clients by " + networks(held) +
                       " networks, which cannot be split into the finer " +
                       networks(*run.ipv6Prefix) +
                       " ones --ipv6-prefix=" + std::to_string(*run.ipv6Prefix) + " asks for");
      }
    }
    return *run.ipv6Prefix;
  }
  if (tallies.empty()) return TallySettings::kWholeAddress;
  const unsigned first = tallies[0]->settings.ipv6Prefix;
  for (std::size_t t = 1; t < tallies.size(); ++t) {
    const unsigned other = tallies[t]->settings.ipv6Prefix;
    if (other != first) {
      const unsigned coarser = std::min(first, other);
      return refused(paths[0] + " counts IPv6 clients by " + networks(first) + " and " + paths[t] +
                     " by " + networks(other) + ": give --ipv6-prefix=" + std::to_string(coarser) +
                     " to count both by " + networks(coarser));
    }
  }
  if (run.logs == RunSettings::Logs::read && first != TallySettings::kWholeAddress) {
    return refused(paths[0] + " counts IPv6 clients by " + networks(first) +
                   " and the logs by address: give --ipv6-prefix=" + std::to_string(first) +
                   " to count both by " + networks(first));
  }
  return first;
}

Status checkReturningPrefix(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, unsigned ipv6Prefix) {
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    const unsigned held = tallies[t]->settings.ipv6Prefix;
    if (held < ipv6Prefix) {
      return refused(paths[t] + " counts IPv6 clients by " + networks(held) +
                     " networks, which cannot be split into the finer " + networks(ipv6Prefix) +
                     " ones this run counts by: give --ipv6-prefix=" + std::to_string(held) +
                     " to tell returning visitors by " + networks(held));
    }
  }
  return {};
}

Status checkExclusionsWhole(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, const RunSettings& run) {
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    const unsigned held = tallies[t]->settings.ipv6Prefix;
    if (held == TallySettings::kWholeAddress) continue;
    if (const std::optional<AddressRanges::Range> part = run.excluded.firstV6NotWhole(held)) {
      return refused(paths[t] + " counts IPv6 clients by " + networks(held) +
                     " networks, and --exclude-address= leaves out " +
                     describeRange(AddressFamily::ipv6, *part) + ", which is not whole " +
                     networks(held) + " networks");
    }
  }
  return {};
}

}  // namespace geotally
