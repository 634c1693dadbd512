#include "main/log_format_option.h"

#include <string>
#include <vector>

namespace geotally {
namespace {

Result<AddressBlocks> getAddressBlocks(OptionArguments options, std::string_view prefix) {
  AddressBlocks blocks;
  for (const std::string& value : allOptionValues(options, prefix)) {
    if (const Status added = blocks.addBlockOrFile(value); !added) {
      std::string context = "error parsing ";
      context += prefix.substr(0, prefix.size() - 1);
      return std::unexpected(wrapError(added.error(), context));
    }
  }
  return blocks;
}

Result<Exclusions> getExclusions(OptionArguments options) {
  Result<AddressBlocks> addresses = getAddressBlocks(options, kExcludeAddressOption);
  if (!addresses) return std::unexpected(addresses.error());
  Exclusions excluded;
  excluded.addresses = std::move(*addresses);
  if (hasExcludeCrawlersOption(options)) excluded.crawlers = CrawlerLines::leftOut;
  return excluded;
}

}  // namespace

Result<std::optional<LogReading>> getLogReading(OptionArguments options) {
  const std::optional<std::string_view> format = firstOptionValue(options, kLogFormatOption);
  const std::optional<std::string_view> header = firstOptionValue(options, kRealIpHeaderOption);
  Result<TrustedProxies> proxies = getAddressBlocks(options, kRealIpFromOption);
  if (!proxies) return std::unexpected(proxies.error());
  Result<Exclusions> excluded = getExclusions(options);
  if (!excluded) return std::unexpected(excluded.error());
  if (!format && !header && proxies->empty() && !excluded->any()) return std::nullopt;

  Result<LogLayout> layout = NewLogLayout(format.value_or(kDefaultLayout));
  if (!layout) return std::unexpected(wrapError(layout.error(), "error parsing --log-format"));
  if (excluded->crawlers == CrawlerLines::leftOut && layout->roles().agent.empty()) {
    return std::unexpected(Error(
        "error parsing --exclude-crawlers: the log format has no user agent to tell crawlers by "
        "(such as $http_user_agent, %{User-Agent}i or a JSON layout's agent=PATH)"));
  }
  std::optional<std::string> forwardedField;
  if (header) forwardedField.emplace(*header);
  Result<LogReading> reading = NewLogReading(std::move(*layout), std::move(*proxies),
                                             std::move(forwardedField), std::move(*excluded));
  if (!reading) {
    return std::unexpected(wrapError(reading.error(), header ? "error parsing --real-ip-header"
                                                             : "error parsing --real-ip-from"));
  }
  return std::optional<LogReading>(std::move(*reading));
}

}  // namespace geotally
