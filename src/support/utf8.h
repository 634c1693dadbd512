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

// Walks text as UTF-8, for escapers: onByte(byte) for each byte below 0x80,
// onSequence(bytes) for each well-formed sequence of two to four bytes, and
// onInvalid() for each byte that starts none.
template <typename OnByte, typename OnSequence, typename OnInvalid>
void walkUtf8(std::string_view text, OnByte&& onByte, OnSequence&& onSequence,
              OnInvalid&& onInvalid) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      onByte(byte);
      ++i;
      continue;
    }
    const std::size_t length = multiByteSequenceLength(text.substr(i));
    if (length == 0) {
      onInvalid();
      ++i;
      continue;
    }
    onSequence(text.substr(i, length));
    i += length;
  }
}

}  // namespace geotally
