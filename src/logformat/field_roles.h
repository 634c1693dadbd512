#pragma once

#include <string>

namespace geotally {

// How a layout writes the time of a request.
enum class TimeForm {
  logTimestamp,       // "10/Oct/2000:13:55:36 -0700"
  iso8601,            // "2000-10-10T13:55:36-07:00"
  epochSeconds,       // "971211336.123"
  epochMilliseconds,  // "971211336123"
  epochMicroseconds,  // "971211336123456"
  anyForm,            // whichever of the first three the text looks like
};

// Which fields of a layout's records a run reads: the client address, the
// time, the byte count, the host the request was for and the user agent
// (each of the last two empty when the layout has none). The names are the
// records' field names.
struct FieldRoles {
  std::string address = "remote_addr";
  std::string time = "time_local";
  TimeForm timeForm = TimeForm::logTimestamp;
  std::string bytes = "body_bytes_sent";
  std::string host;
  std::string agent = "http_user_agent";
};

}  // namespace geotally
