#pragma once

#include <cstdint>
#include <string_view>

#include "geodb/address.h"
#include "support/error.h"

namespace geotally {

// The three kinds of client address text a tally keeps, in the order they
// are stored: dotted quads and IPv6 addresses in their usual form, kept as
// their numbers, and every other text, kept as it is. Each text has exactly
// one section, so a text is one key however it was counted.
enum class TallySection : std::uint8_t { ipv4 = 1, ipv6 = 2, text = 3 };

// One distinct client address text with what was counted for it.
struct TallyEntry {
  TallySection section = TallySection::ipv4;
  Uint128 number = 0;          // ipv4 and ipv6: the address's number
  std::string_view text;       // text: the text, valid until its source moves on
  std::uint64_t bytes = 0;     // modulo 2^64: negative byte counts wrap
  std::uint64_t requests = 0;  // modulo 2^64
};

// Where a block of a tally starts: its first key and how many entries it
// holds.
struct BlockStart {
  TallyEntry firstKey;
  std::uint32_t entries = 0;
};

// Negative, zero or positive as a's key sorts before, with or after b's:
// by section, then by number, or by the texts' bytes as unsigned values.
inline int compareKeys(const TallyEntry& a, const TallyEntry& b) {
  if (a.section != b.section) return a.section < b.section ? -1 : 1;
  if (a.section == TallySection::text) {
    const int order = a.text.compare(b.text);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

// Entries in increasing order of their keys, each key once.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // The next entry into entry, or false at the end. A failure ends the
  // source.
  virtual Result<bool> next(TallyEntry& entry) = 0;
};

}  // namespace geotally
