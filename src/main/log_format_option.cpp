#include "main/log_format_option.h"

#include <string>
#include <vector>

namespace geotally {
namespace {

Result<TrustedProxies> getTrustedProxies(OptionArguments options) {
  TrustedProxies proxies;
  for (const std::string& value : allOptionValues(options, "--real-ip-from=")) {
    const Status added = value.starts_with('@') ? proxies.addFile(value.substr(1))
                                                : proxies.add(value);
    if (!added) return std::unexpected(wrapError(added.error(), "error parsing --real-ip-from"));
  }
  return proxies;
}

}  // namespace

Result<std::optional<LogReading>> getLogReading(OptionArguments options) {
  const std::optional<std::string_view> format = firstOptionValue(options, "--log-format=");
  const std::optional<std::string_view> header = firstOptionValue(options, "--real-ip-header=");
  Result<TrustedProxies> proxies = getTrustedProxies(options);
  if (!proxies) return std::unexpected(proxies.error());
  if (!format && !header && proxies->empty()) return std::nullopt;

  Result<LogLayout> layout = NewLogLayout(format.value_or(kDefaultLayout));
  if (!layout) return std::unexpected(wrapError(layout.error(), "error parsing --log-format"));
  std::optional<std::string> forwardedField;
  if (header) forwardedField.emplace(*header);
  Result<LogReading> reading =
      NewLogReading(std::move(*layout), std::move(*proxies), std::move(forwardedField));
  if (!reading) {
    return std::unexpected(
        wrapError(reading.error(), header ? "error parsing --real-ip-header" : "error parsing --real-ip-from"));
  }
  return std::optional<LogReading>(std::move(*reading));
}

}  // namespace geotally
