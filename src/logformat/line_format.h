#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "logformat/log_record.h"
#include "support/error.h"

namespace geotally {

// The web server's combined layout.
inline constexpr std::string_view accessLogFormat =
    R"($remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent")";

// A compiled line template: fixed once compiled, shared read-only by every
// thread that parses lines with it.
class LineFormat {
 public:
  const std::string& templateText() const { return template_; }
  // The pattern text, in regular-expression syntax with named groups, that
  // the mismatch message shows.
  const std::string& pattern() const { return pattern_; }
  // The field names in template order.
  const std::vector<std::string>& fieldNames() const { return names_; }

  // The hot path: clears record and fills it with views into line and into
  // this format's names. Returns false, leaving record in an unspecified
  // state, when the line does not match. Allocates nothing once record has
  // held as many fields before.
  bool Match(std::string_view line, LogRecord& record) const;

  // A new record for a matching line, or the mismatch error
  // "access log line '<line>' does not match given format '<pattern>'".
  Result<LogRecord> ParseLine(std::string_view line) const;

 private:
  friend Result<LineFormat> CompileLineFormat(std::string_view templateText);
  // The compiled matcher; left to the implementation.
  std::string template_;
  std::string pattern_;
  std::vector<std::string> names_;
};

Result<LineFormat> CompileLineFormat(std::string_view templateText);

}  // namespace geotally
