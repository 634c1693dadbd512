#include "logformat/log_layout.h"

#include <algorithm>
#include <array>
#include <vector>

#include "logformat/apache_format.h"

namespace geotally {
namespace {

constexpr std::array<std::string_view, 6> kNamedLayouts = {"combined",   "common", "vhost_combined",
                                                           "nginx-main", "caddy",  "traefik"};

constexpr std::string_view kCommonTemplate =
    R"($remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent)";
constexpr std::string_view kNginxMainTemplate =
    R"($remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent" "$http_x_forwarded_for")";
// Debian's Apache writes other_vhosts_access.log so.
constexpr std::string_view kVhostCombinedFormat =
    R"(%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\")";
// In the order the servers write the fields, for the reader to find them
// in one pass.
constexpr std::string_view kCaddyFields =
    "time=ts,address=request.client_ip|request.remote_ip,host=request.host,"
    "agent=request.headers.User-Agent,bytes=size";
// Traefik writes a request header only when told to keep it.
constexpr std::string_view kTraefikFields =
    "address=ClientHost,bytes=DownstreamContentSize,host=RequestHost,time=StartUTC,"
    "agent=request_User-Agent";

// A role's field: the first of names that the template has.
struct RoleNames {
  std::string_view role;
  std::array<std::string_view, 5> names;
};

constexpr RoleNames kAddressNames = {"client address ($remote_addr or $realip_remote_addr)",
                                     {"remote_addr", "realip_remote_addr"}};
constexpr RoleNames kTimeNames = {
    "time ($time_local, $time_iso8601 or $msec)",
    {"time_local", "time_iso8601", "msec", "time_epoch_ms", "time_epoch_us"}};
constexpr std::array<TimeForm, 5> kTimeForms = {TimeForm::logTimestamp, TimeForm::iso8601,
                                                TimeForm::epochSeconds, TimeForm::epochMilliseconds,
                                                TimeForm::epochMicroseconds};
constexpr RoleNames kBytesNames = {"byte count ($body_bytes_sent or $bytes_sent)",
                                   {"body_bytes_sent", "bytes_sent"}};
constexpr RoleNames kHostNames = {"host", {"host", "server_name"}};
constexpr RoleNames kAgentNames = {"user agent", {"http_user_agent"}};

// Which of names the format has first, by the order of names.
std::optional<std::size_t> roleIndex(const LineFormat& format, const RoleNames& role) {
  const std::vector<std::string>& fields = format.fieldNames();
  for (std::size_t i = 0; i < role.names.size() && !role.names[i].empty(); ++i) {
    if (std::ranges::find(fields, role.names[i]) != fields.end()) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> namedLayouts() { return kNamedLayouts; }

bool LogLayout::hasField(std::string_view field) const {
  if (lineFormat_)
    return std::ranges::find(lineFormat_->fieldNames(), field) != lineFormat_->fieldNames().end();
  return std::ranges::any_of(*jsonLayout_,
                             [field](const JsonField& json) { return json.name == field; });
}

void LogLayout::leaveAgentUnread() {
  if (!jsonLayout_) return;
  std::erase_if(*jsonLayout_,
                [this](const JsonField& field) { return field.name == roles_.agent; });
  roles_.agent.clear();
}

class LogLayoutMaker {
 public:
  static Result<LogLayout> fromTemplate(std::string name, std::string_view templateText) {
    Result<LineFormat> format = CompileLineFormat(templateText);
    if (!format) return std::unexpected(format.error());
    const std::optional<std::size_t> address = roleIndex(*format, kAddressNames);
    const std::optional<std::size_t> time = roleIndex(*format, kTimeNames);
    const std::optional<std::size_t> bytes = roleIndex(*format, kBytesNames);
    std::vector<std::string_view> missing;
    if (!address) missing.push_back(kAddressNames.role);
    if (!time) missing.push_back(kTimeNames.role);
    if (!bytes) missing.push_back(kBytesNames.role);
    if (!missing.empty()) {
      std::string list = "the format has no ";
      for (std::size_t i = 0; i < missing.size(); ++i) {
        list += i == 0 ? "" : i + 1 == missing.size() ? " and no " : ", no ";
        list += missing[i];
      }
      return std::unexpected(Error(std::move(list)));
    }
    LogLayout layout;
    layout.name_ = std::move(name);
    layout.roles_.address = kAddressNames.names[*address];
    layout.roles_.time = kTimeNames.names[*time];
    layout.roles_.timeForm = kTimeForms[*time];
    layout.roles_.bytes = kBytesNames.names[*bytes];
    if (const std::optional<std::size_t> host = roleIndex(*format, kHostNames)) {
      layout.roles_.host = kHostNames.names[*host];
    }
    if (!roleIndex(*format, kAgentNames)) layout.roles_.agent.clear();
    layout.lineFormat_ = std::move(*format);
    return layout;
  }

  static Result<LogLayout> fromApache(std::string name, std::string_view text) {
    Result<std::string> translated = translateApacheFormat(text);
    if (!translated) return std::unexpected(translated.error());
    return fromTemplate(std::move(name), *translated);
  }

  // "address=PATH,time=PATH,bytes=PATH[,host=PATH][,forwarded=PATH][,agent=PATH]".
  static Result<LogLayout> fromJson(std::string name, std::string_view text) {
    LogLayout layout;
    layout.name_ = std::move(name);
    layout.roles_ = FieldRoles{"address", "time", TimeForm::anyForm, "bytes", "", ""};
    JsonLayout fields;
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view item = text.substr(0, comma);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      const std::size_t equals = item.find('=');
      const std::string_view key = item.substr(0, equals);
      if (equals == std::string_view::npos ||
          std::ranges::find(kJsonKeys, key) == kJsonKeys.end()) {
        return std::unexpected(Error("'" + std::string(item) +
                                     "' is not address=, time=, bytes=, host=, forwarded= or "
                                     "agent="));
      }
      if (std::ranges::any_of(fields, [key](const JsonField& f) { return f.name == key; })) {
        return std::unexpected(Error(std::string(key) + "= is given twice"));
      }
      Result<std::vector<std::vector<std::string>>> paths = parseJsonPaths(item.substr(equals + 1));
      if (!paths) return std::unexpected(paths.error());
      const bool required = key == "address" || key == "time" || key == "bytes";
      // A user agent is a request header, which some servers write as an
      // array of its values.
      fields.push_back(JsonField{std::string(key), std::move(*paths), required, key == "agent"});
      if (key == "host") layout.roles_.host = "host";
      if (key == "agent") layout.roles_.agent = "agent";
    }
    for (std::string_view key : {"address", "time", "bytes"}) {
      if (std::ranges::none_of(fields, [key](const JsonField& f) { return f.name == key; })) {
        return std::unexpected(Error("the format has no " + std::string(key) + "=PATH"));
      }
    }
    layout.jsonLayout_ = std::move(fields);
    return layout;
  }

 private:
  static constexpr std::array<std::string_view, 6> kJsonKeys = {"address", "time",      "bytes",
                                                                "host",    "forwarded", "agent"};
};

Result<LogLayout> NewLogLayout(std::string_view text) {
  const std::string name(text);
  if (text == "combined") return LogLayoutMaker::fromTemplate(name, accessLogFormat);
  if (text == "common") return LogLayoutMaker::fromTemplate(name, kCommonTemplate);
  if (text == "nginx-main") return LogLayoutMaker::fromTemplate(name, kNginxMainTemplate);
  if (text == "vhost_combined") return LogLayoutMaker::fromApache(name, kVhostCombinedFormat);
  if (text == "caddy") return LogLayoutMaker::fromJson(name, kCaddyFields);
  if (text == "traefik") return LogLayoutMaker::fromJson(name, kTraefikFields);
  if (text.starts_with("json:")) return LogLayoutMaker::fromJson("", text.substr(5));
  if (looksLikeApacheFormat(text)) return LogLayoutMaker::fromApache("", text);
  if (text.find('$') == std::string_view::npos) {
    std::string known;
    for (std::string_view named : kNamedLayouts)
      known += (known.empty() ? "" : ", ") + std::string(named);
    return std::unexpected(Error("no layout is named '" + name + "' (known: " + known +
                                 "; or a template of $variables, an Apache LogFormat "
                                 "string, or json:address=PATH,time=PATH,bytes=PATH)"));
  }
  return LogLayoutMaker::fromTemplate("", text);
}

}  // namespace geotally
