#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "tally/tally_entry.h"

namespace geotally {

// Entries of one section of numbers (IPv4 or IPv6 addresses) encoded ahead
// of their place in a tally, so that ranges of keys can be encoded side by
// side: each entry as its key, a varint of its requests and one of its
// bytes, the first key a varint of its number and every later one a varint
// of the difference to the key before it. TallyWriter::addRun writes them
// as add() would, entry by entry; where the run's entries fall in blocks is
// not known until then.
struct EncodedRun {
  explicit EncodedRun(TallySection of) : section(of) {}

  // Entries of the run's section come in strictly increasing order of keys.
  void add(const TallyEntry& entry);

  // Where every kMarkStride-th entry starts, and its number: the writer
  // finds where a block ends from these, without reading every entry
  // before.
  static constexpr std::uint64_t kMarkStride = 64;
  struct Mark {
    std::size_t offset;
    Uint128 number;
  };

  TallySection section;
  std::string bytes;
  std::uint64_t entries = 0;
  Uint128 last = 0;  // the number of the last entry
  std::vector<Mark> marks;
};

}  // namespace geotally
