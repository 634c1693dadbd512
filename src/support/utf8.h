#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geotally {

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at text[0], or 0 if none does: overlong forms, surrogates and code
// points above U+10FFFF are not well-formed.
std::size_t multiByteSequenceLength(std::string_view text);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace geotally
