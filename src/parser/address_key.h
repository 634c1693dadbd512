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
// A dotted quad in its usual form (as formatIpv4 writes it) is its number.
// Any other text of up to 16 bytes is kept inline, as it is: a short IPv6
// address or anything else. A longer text in the usual form of an IPv6
// address (as formatIpv6 writes it, which is how servers write them) is that
// address's value and nothing more, so it is kept as the value. Any other
// text is kept as its hash alone: the key does not hold the text, which
// whoever keeps the key keeps beside it (see AddressTable). Two texts give
// equal keys exactly when they are the same text: "1.2.3.4" and
// "::ffff:1.2.3.4" have one value but stay two keys.
//
// Once tallying is over, the table's entries of addresses are rewritten to
// hold a number of a family in place of their key (ofNumber), for a walk in
// the order of the numbers: the number they are looked up under
// (lookupNumber), or the one they are ordered by in a tally (tallyNumber).
struct AddressKey {
  enum Kind : std::uint8_t {
    none = 0,
    ipv4 = 1,        // low: the address's 32 bits; high: 0
    ipv6 = 2,        // low, high: the address's low and high 64 bits
    shortText = 3,   // low, high: the text's bytes, padded with zeros
    longText = 4,    // low: the text's hash; high: 0, or what its keeper puts there
    ipv4Number = 5,  // low: a number of the IPv4 family; high: 0
    ipv6Number = 6,  // low, high: a number of the IPv6 family
  };
  static constexpr unsigned kKindBits = 3;
  static constexpr std::size_t kShortTextLimit = 16;

  // low, then high.
  std::uint64_t words[2] = {0, 0};
  // The kind, and for short texts their length above kindBits. Never 0 for
  // a key made from a text.
  std::uint8_t tag = 0;

  std::uint64_t low() const { return words[0]; }
  std::uint64_t high() const { return words[1]; }
  Kind kind() const { return static_cast<Kind>(tag & ((1u << kKindBits) - 1)); }
  bool isText() const { return kind() == shortText || kind() == longText; }

  // The key of text (not empty). A long text's key holds its hash under
  // textHash.
  static AddressKey of(std::string_view text, const KeyedHash& textHash);
  // The same for a text its caller has read already: usualIpv6 is what
  // parseUsualIpv6 gives for it, which a short text does not need.
  static AddressKey of(std::string_view text, const KeyedHash& textHash,
                       const std::optional<Uint128>& usualIpv6);

  // The number that a text in the usual form of an address (as formatIpv4
  // or formatIpv6 writes it) is looked up under; nothing for any other
  // text, which is looked up as a text.
  static std::optional<AddressNumber> usualAddress(std::string_view text);

  // The number this key is looked up under, with the family of the table
  // that holds it: an IPv6 address that stands for an IPv4 one (such as
  // "::ffff:1.2.3.4") is looked up in the IPv4 table. Nothing for a key
  // that is looked up as a text.
  std::optional<AddressNumber> lookupNumber() const;
  // The number this key is ordered by in a tally, with the family of the
  // section it is in. Unlike lookupNumber, an address stays in the family
  // it is written in: "::ffff:1.2.3.4" is an IPv6 number there, since a
  // tally keeps each distinct text apart. Nothing for a key that a tally
  // keeps as a text.
  std::optional<AddressNumber> tallyNumber() const;
  // The key that holds number, of kind ipv4Number or ipv6Number.
  static AddressKey ofNumber(const AddressNumber& number);
  // The number held by a key of kind ipv4, ipv6, ipv4Number or ipv6Number.
  Uint128 number() const { return Uint128{high()} << 64 | low(); }

  // The text the key stands for; not for a long text, which the key does
  // not hold.
  std::string text() const;
  // Short texts only. A short text lies in the key itself, so a view of a
  // temporary key's would dangle: only a key that stays has one.
  std::string_view textView() const&;
  std::string_view textView() const&& = delete;
};

}  // namespace geotally
