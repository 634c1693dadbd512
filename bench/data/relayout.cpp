#include "bench/data/relayout.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "support/instant.h"

namespace geotally::benchdata {
namespace {

// The fields of a combined line.
struct Request {
  std::string_view address, user, time, request, status, bytes, referer, agent;
};

// The text of line from `from` up to `delimiter`, moving past both.
bool take(std::string_view& line, std::string_view delimiter, std::string_view& field) {
  const std::size_t end = line.find(delimiter);
  if (end == std::string_view::npos) return false;
  field = line.substr(0, end);
  line.remove_prefix(end + delimiter.size());
  return true;
}

std::optional<Request> split(std::string_view line) {
  Request r;
  std::string_view ident;
  if (take(line, " ", r.address) && take(line, " ", ident) && take(line, " [", r.user) &&
      take(line, "] \"", r.time) && take(line, "\" ", r.request) && take(line, " ", r.status) &&
      take(line, " \"", r.bytes) && take(line, "\" \"", r.referer) && take(line, "\"", r.agent)) {
    return r;
  }
  return std::nullopt;
}

int digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// "01/Nov/2026:00:00:00 +0000", as the generator writes it.
std::optional<Instant> instantOf(std::string_view time) {
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (time.size() != 26) return std::nullopt;
  const std::size_t month = months.find(time.substr(3, 3));
  if (month == std::string_view::npos) return std::nullopt;
  Instant instant = instantFromCivil(digits(time.substr(7, 4)), static_cast<int>(month / 3 + 1),
                                     digits(time.substr(0, 2)), digits(time.substr(12, 2)),
                                     digits(time.substr(15, 2)), digits(time.substr(18, 2)), 0);
  const int offset = digits(time.substr(22, 2)) * 3600 + digits(time.substr(24, 2)) * 60;
  instant.seconds -= time[21] == '-' ? -offset : offset;
  return instant;
}

// The request line's method, path and protocol.
struct RequestLine {
  std::string_view method, path, protocol;
};

RequestLine requestLine(std::string_view request) {
  RequestLine r;
  if (!take(request, " ", r.method)) return {request, "", ""};
  if (!take(request, " ", r.path)) return {r.method, request, ""};
  r.protocol = request;
  return r;
}

std::uint32_t hashOf(std::string_view text);

// A balancer for each client, always the same one.
std::string balancerOf(std::string_view address) {
  return "10.0.0." + std::to_string(hashOf(address) % 8 + 1);
}

std::string s(std::string_view text) { return std::string(text); }

std::uint32_t hashOf(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// What a JSON log writes for a response without a body: 0, where the
// combined layout may write "-".
std::string_view jsonBytes(std::string_view bytes) { return bytes == "-" ? "0" : bytes; }

std::string caddyLine(const Request& r, const Instant& when) {
  const RequestLine request = requestLine(r.request);
  // Caddy's times have a fraction; one from the request keeps the data
  // the same from run to run.
  char ts[32];
  std::snprintf(ts, sizeof ts, "%lld.%06u", static_cast<long long>(when.seconds),
                hashOf(r.request) % 1000000u);
  return R"({"level":"info","ts":)" + std::string(ts) +
         R"(,"logger":"http.log.access.log0","msg":"handled request","request":{"remote_ip":")" +
         balancerOf(r.address) + R"(","remote_port":"41342","client_ip":")" + s(r.address) +
         R"(","proto":")" + s(request.protocol) + R"(","method":")" + s(request.method) +
         R"(","host":"shop.example.com","uri":")" + s(request.path) +
         R"(","headers":{"User-Agent":[")" + s(r.agent) + R"("],"Referer":[")" + s(r.referer) +
         R"("]}},"bytes_read":0,"user_id":"","duration":0.000929675,"size":)" +
         s(jsonBytes(r.bytes)) + R"(,"status":)" + s(r.status) +
         R"(,"resp_headers":{"Content-Type":["text/html"]}})" + "\n";
}

std::string traefikLine(const Request& r, const Instant& when) {
  const RequestLine request = requestLine(r.request);
  const std::string utc = formatInstant(when) + "Z";
  return R"({"ClientAddr":")" + s(r.address) + R"(:41342","ClientHost":")" + s(r.address) +
         R"(","ClientPort":"41342","ClientUsername":"-","DownstreamContentSize":)" +
         s(jsonBytes(r.bytes)) + R"(,"DownstreamStatus":)" + s(r.status) +
         R"(,"Duration":929675,"OriginContentSize":)" + s(jsonBytes(r.bytes)) +
         R"(,"OriginDuration":850000,"OriginStatus":)" + s(r.status) +
         R"(,"Overhead":79675,"RequestAddr":"shop.example.com","RequestContentSize":0,"RequestCount":1,"RequestHost":"shop.example.com","RequestMethod":")" +
         s(request.method) + R"(","RequestPath":")" + s(request.path) +
         R"(","RequestPort":"-","RequestProtocol":")" + s(request.protocol) +
         R"(","RequestScheme":"https","RetryAttempts":0,"RouterName":"shop@docker","StartLocal":")" +
         utc + R"(","StartUTC":")" + utc +
         R"(","entryPointName":"websecure","level":"info","msg":"","time":")" + utc + "\"}\n";
}

std::string textLine(const Request& r, std::string_view layout) {
  const std::string rest = " - " + s(r.user) + " [" + s(r.time) + "] \"" + s(r.request) + "\" " +
                           s(r.status) + " " + s(r.bytes) + " \"" + s(r.referer) + "\" \"" +
                           s(r.agent) + "\"";
  if (layout == "vhost_combined") return "shop.example.com:443 " + s(r.address) + rest + "\n";
  return balancerOf(r.address) + rest + " \"" + s(r.address) + "\"\n";
}

constexpr std::array<std::string_view, 4> kLayouts = {"vhost_combined", "nginx-main", "caddy",
                                                      "traefik"};

}  // namespace

bool isRelayoutName(std::string_view layout) {
  for (std::string_view name : kLayouts) {
    if (name == layout) return true;
  }
  return false;
}

std::optional<std::string> relayoutLine(std::string_view line, std::string_view layout) {
  const std::optional<Request> request = split(line);
  if (!request) return std::nullopt;
  if (layout == "vhost_combined" || layout == "nginx-main") return textLine(*request, layout);
  const std::optional<Instant> when = instantOf(request->time);
  if (!when) return std::nullopt;
  return layout == "caddy" ? caddyLine(*request, *when) : traefikLine(*request, *when);
}

bool relayout(std::FILE* in, std::FILE* out, std::string_view layout) {
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  bool written = true;
  while (written && (length = getline(&line, &capacity, in)) > 0) {
    std::string_view text(line, static_cast<std::size_t>(length));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (const std::optional<std::string> converted = relayoutLine(text, layout)) {
      written = std::fwrite(converted->data(), 1, converted->size(), out) == converted->size();
    }
  }
  std::free(line);
  return written;
}

}  // namespace geotally::benchdata
