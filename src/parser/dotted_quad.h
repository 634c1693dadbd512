#pragma once

#include <cstdint>
#include <string_view>

namespace geotally {

// What readDottedQuad gives for a text that is no dotted quad.
inline constexpr std::uint64_t kNoDottedQuad = ~std::uint64_t{0};

// The number of text when it is a dotted quad in its usual form, else
// kNoDottedQuad: exactly what parseIpv4 takes, with the same number. (A
// word rather than an optional, which the compiler returns through memory
// in two parts and reads back whole, waiting for them.) low and high hold text's bytes
// (at most 16) padded with zeros, byte i of the text in bits 8i to 8i + 7
// of low, then of high.
//
// Made for the client address of every log line: where the processor has
// byte shuffles (SSSE3) the text is read at once, with no branch on the
// lengths of its numbers, which a reader byte by byte mispredicts from one
// line to the next.
std::uint64_t readDottedQuad(std::string_view text, std::uint64_t low, std::uint64_t high);

}  // namespace geotally
