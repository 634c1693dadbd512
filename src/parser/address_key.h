#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geodb/address.h"
#include "support/keyed_hash.h"

namespace geotally {

// A client address text in the compact form that the tally keeps for it.
//
// A text of up to 16 bytes is kept inline, as it is: a dotted quad, a short
// IPv6 address or anything else. A longer text in the usual form of an IPv6
// address (as FormatIpv6 writes it, which is how servers write them) is that
// address's value and nothing more, so it is kept as the value. Any other
// text is kept as its hash beside a pointer to the text held elsewhere. Two
// texts give equal keys exactly when they are the same text: "1.2.3.4" and
// "::ffff:1.2.3.4" have one value but stay two keys.
struct AddressKey {
  enum Kind : std::uint8_t {
    none = 0,
    ipv6 = 2,       // low, high: the address's low and high 64 bits
    shortText = 3,  // low, high: the text's bytes, padded with zeros
    longText = 4,   // low: the text's hash; high: where the text is kept
  };
  static constexpr unsigned kindBits = 3;
  static constexpr std::size_t shortTextLimit = 16;

  // low, then high.
  std::uint64_t words[2] = {0, 0};
  // The kind, and for short texts their length above kindBits. Never 0 for
  // a key made from a text.
  std::uint8_t tag = 0;

  std::uint64_t low() const { return words[0]; }
  std::uint64_t high() const { return words[1]; }
  Kind kind() const { return static_cast<Kind>(tag & ((1u << kindBits) - 1)); }
  bool isText() const { return kind() == shortText || kind() == longText; }

  // The key of text (not empty). A long text's key holds its hash under
  // textHash and, for now, the text's own address: whoever keeps the key
  // points it at a copy of its own.
  static AddressKey of(std::string_view text, const KeyedHash& textHash);

  // The number that a text in the usual form of an address (as FormatIpv4
  // or FormatIpv6 writes it) is looked up under; nothing for any other
  // text, which is looked up as a text.
  static std::optional<AddressNumber> usualAddress(std::string_view text);

  // The text the key stands for. A long text's is where high points: eight
  // bytes of length, then the text.
  std::string text() const;
  std::string_view textView() const;  // short and long texts only
};

}  // namespace geotally
