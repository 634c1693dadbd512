#include "htmlreport/key_kind.h"

#include "support/country_texts.h"

namespace geotally::html {

KeyKind classifyKey(std::string_view key) {
  if (key.empty()) return KeyKind::empty;
  if (key == kNoCountryText) return KeyKind::noCountry;
  if (key == kInvalidAddressText) return KeyKind::invalidAddress;
  if (key == kUnavailableText) return KeyKind::unavailable;
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (key.size() == 2 && upper(key[0]) && upper(key[1])) return KeyKind::country;
  return KeyKind::other;
}

std::string_view explainKey(KeyKind kind) {
  switch (kind) {
    case KeyKind::country:
      return "";
    case KeyKind::invalidAddress:
      return "Not a country: the client address in the log is not a valid IP address.";
    case KeyKind::noCountry:
      return "Not a country: the database assigns these addresses to no country (private, reserved "
             "or unallocated ranges).";
    case KeyKind::unavailable:
      return "Not a country: the database does not cover these addresses (for example IPv6 "
             "addresses with an IPv4-only database).";
    case KeyKind::empty:
      return "Not a country: the database gave an empty country code.";
    case KeyKind::other:
      return "Not a country code: a text the database gave for these addresses.";
  }
  return "";
}

}  // namespace geotally::html
