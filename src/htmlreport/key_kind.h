#pragma once

#include <string_view>

namespace geotally::html {

// What a report key stands for. Besides country codes, the database gives a
// few fixed texts for addresses it cannot place (support/country_texts.h); they are counted like
// countries in the report but must never be shown as one.
enum class KeyKind {
  country,         // two upper-case letters
  invalidAddress,  // "Invalid IP address."
  noCountry,       // "-"
  unavailable,     // "This parameter is unavailable for selected data file. ..."
  empty,           // ""
  other,           // any other text the database held
};

KeyKind classifyKey(std::string_view key);

// One plain sentence for a key that is not a country; empty for a country.
std::string_view explainKey(KeyKind kind);

}  // namespace geotally::html
