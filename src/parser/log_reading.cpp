#include "parser/log_reading.h"

namespace geotally {

Result<LogReading> NewLogReading(LogLayout layout, TrustedProxies proxies,
                                 std::optional<std::string> forwardedField, Exclusions excluded) {
  if (!forwardedField) {
    forwardedField = layout.jsonLayout() != nullptr ? "forwarded" : "http_x_forwarded_for";
  }
  if (!proxies.empty() && !layout.hasField(*forwardedField)) {
    return std::unexpected(Error("the log format has no field " + *forwardedField +
                                 " to find the client in behind the proxies"));
  }
  if (excluded.crawlers == CrawlerLines::counted) layout.leaveAgentUnread();
  RecordReading records;
  records.roles = layout.roles();
  records.proxies = std::move(proxies);
  records.forwardedField = std::move(*forwardedField);
  records.excluded = std::move(excluded);
  return LogReading{std::move(layout), std::move(records)};
}

}  // namespace geotally
