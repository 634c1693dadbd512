#pragma once

#include <optional>
#include <string>

#include "logformat/log_layout.h"
#include "parser/real_client.h"
#include "parser/record_reading.h"
#include "support/error.h"

namespace geotally {

// How a run reads its logs: the lines' layout, and the fields its records
// are read by, with the client found behind trusted proxies.
struct LogReading {
  LogLayout layout;
  RecordReading records;
};

// The reading of logs in layout. With proxies, the client is looked for in
// forwardedField (by default the layout's X-Forwarded-For field:
// http_x_forwarded_for, or a JSON layout's forwarded= field), which the
// layout must have. Leaving crawlers out takes a layout with a user agent
// (one without has no line of a crawler); otherwise the user agent is left
// unread.
Result<LogReading> NewLogReading(LogLayout layout, TrustedProxies proxies,
                                 std::optional<std::string> forwardedField,
                                 Exclusions excluded = {});

}  // namespace geotally
