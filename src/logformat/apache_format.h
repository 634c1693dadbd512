#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally {

// Whether text reads as an Apache LogFormat string rather than a template of
// $variables: it has a %-directive and no $variable.
bool looksLikeApacheFormat(std::string_view text);

// The template of $variables that matches what an Apache LogFormat string
// writes: %h and %a become $remote_addr, %{c}a $realip_remote_addr, %t
// [$time_local], %b and %B $body_bytes_sent, %O $bytes_sent, %v
// $server_name, %{Name}i $http_name, and so on. Backslash escapes (\" \\ \t)
// are undone. Times written by %{FORMAT}t are understood in the forms that
// can be read back (sec, msec, usec, the common log time and ISO 8601);
// others are refused, since their requests could not be placed in time.
Result<std::string> translateApacheFormat(std::string_view text);

}  // namespace geotally
