#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace geotally::benchdata {

// The layouts a combined log can be written again in, the same requests in
// each: vhost_combined, nginx-main (each request through one of a few
// balancers, the client in the forwarded field), caddy and traefik.
bool isRelayoutName(std::string_view layout);

// One combined line (without its line end) in layout, with its line end;
// nothing for a line that does not split into the combined fields.
std::optional<std::string> relayoutLine(std::string_view line, std::string_view layout);

// Every line of in, written to out in layout; lines that do not split are
// dropped. Returns whether the writes succeeded.
bool relayout(std::FILE* in, std::FILE* out, std::string_view layout);

}  // namespace geotally::benchdata
