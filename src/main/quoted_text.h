#pragma once

#include <string>
#include <string_view>

namespace geotally {

// The text between double quotes, '"' and '\' escaped by a backslash and
// every byte outside 0x20..0x7F written as \xNN, so that any value prints
// as one line of ASCII.
std::string quoteForMessage(std::string_view text);

}  // namespace geotally
