#include "tally/encoded_run.h"

#include <cassert>

namespace geotally {
namespace {

// The varint of value at out; gives the end. Counts and most keys fit 64
// bits, which a shift of 64 bits handles faster.
template <typename Number>
char* putVarintAt(char* out, Number value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(0x80 | (static_cast<unsigned>(value) & 0x7f));
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

}  // namespace

void EncodedRun::add(const TallyEntry& entry) {
  assert(entry.section == section && (entries == 0 || entry.number > last));
  if (entries > 0 && entries % kMarkStride == 0) marks.push_back({bytes.size(), entry.number});
  const Uint128 key = entries == 0 ? entry.number : entry.number - last;
  // Gathered first and appended at once: three varints, of up to 19, 10
  // and 10 bytes.
  char encoded[19 + 10 + 10];
  char* end = key >> 64 == 0 ? putVarintAt(encoded, static_cast<std::uint64_t>(key))
                             : putVarintAt(encoded, key);
  end = putVarintAt(end, entry.requests);
  end = putVarintAt(end, entry.bytes);
  bytes.append(encoded, static_cast<std::size_t>(end - encoded));
  last = entry.number;
  ++entries;
}

}  // namespace geotally
