#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logformat/field_roles.h"
#include "logformat/json_lines.h"
#include "logformat/line_format.h"
#include "support/error.h"

namespace geotally {

// The layouts known by name, the default first.
inline constexpr std::string_view kDefaultLayout = "combined";
std::span<const std::string_view> namedLayouts();

// How the lines of a log are read: a compiled template, or JSON objects
// with the fields found by path; and which of the records' fields hold the
// client address, the time, the byte count, the host and the user agent.
class LogLayout {
 public:
  // The name it was given by, or empty for a template of the user's own.
  const std::string& name() const { return name_; }
  // Exactly one of these two is set.
  const LineFormat* lineFormat() const { return lineFormat_ ? &*lineFormat_ : nullptr; }
  const JsonLayout* jsonLayout() const { return jsonLayout_ ? &*jsonLayout_ : nullptr; }
  const FieldRoles& roles() const { return roles_; }
  // Whether its records have a field of that name.
  bool hasField(std::string_view field) const;
  // Leaves the user agent unread, for a run that has no use for it: a JSON
  // layout then looks for one field fewer on every line.
  void leaveAgentUnread();

 private:
  friend Result<LogLayout> NewLogLayout(std::string_view text);
  friend class LogLayoutMaker;

  std::string name_;
  std::optional<LineFormat> lineFormat_;
  std::optional<JsonLayout> jsonLayout_;
  FieldRoles roles_;
};

// The layout that text names or writes out:
//   - one of namedLayouts();
//   - a template of $variables, as a web server's log format writes it,
//     such as "$remote_addr [$time_iso8601] $bytes_sent";
//   - an Apache LogFormat string, such as "%h %l %u %t \"%r\" %>s %b";
//   - "json:address=PATH,time=PATH,bytes=PATH" (also host=, forwarded= and
//     agent=, the user agent)
//     for JSON lines, each PATH keys joined by '.'.
// A template must have a client address ($remote_addr or
// $realip_remote_addr), a time ($time_local, $time_iso8601 or $msec) and a
// byte count ($body_bytes_sent or $bytes_sent); the error names what is
// missing.
Result<LogLayout> NewLogLayout(std::string_view text);

}  // namespace geotally
