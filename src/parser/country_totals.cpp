/*
 * Sums bytes, requests and addresses per key in two parallel vectors, where a key's index is its
 * place in both. A lookup gets that index from a small cache for keys of up to eight bytes, or
 * else from the hash map, which also appends new keys. The sums end up as fields of one record.
 */
#include "parser/country_totals.h"

#include "parser/result_fields.h"
#include "support/packed_bytes.h"

namespace geotally {

// The reference returned holds only until a new key makes totals grow.
CountryTotals::Tally& CountryTotals::of(const std::string& key) {
  if (key.size() > sizeof(std::uint64_t)) return totals[indexOf(key)];
  const std::uint64_t packed = packBytes(key);
  ShortKey& known = shortKeys.slotFor(packed);
  if (known.index == kNoIndex || known.packed != packed || known.size != key.size()) {
    known = ShortKey{packed, key.size(), indexOf(key)};
  }
  return totals[known.index];
}

std::size_t CountryTotals::indexOf(const std::string& key) {
  // keys.size() is read before the push, so it is the place the new key is about to take.
  auto [found, added] = indexes.try_emplace(key, keys.size());
  if (added) {
    keys.push_back(key);
    totals.emplace_back();
  }
  return found->second;
}

void CountryTotals::add(const std::string& key, const Tally& tally) {
  Tally& total = of(key);
  total.bytes += tally.bytes;
  total.requests += tally.requests;
  total.addresses += tally.addresses;
}

void CountryTotals::addAll(const CountryTotals& other) {
  for (std::size_t k = 0; k < other.keys.size(); ++k) add(other.keys[k], other.totals[k]);
}

LogRecord CountryTotals::resultRecord() const {
  LogRecord result;
  static_assert(std::tuple_size_v<decltype(Tally().figures())> == kResultFields.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto figures = totals[i].figures();
    for (std::size_t f = 0; f < kResultFields.size(); ++f) {
      result.SetUnsignedField(keys[i] + std::string(kResultFields[f].suffix), figures[f]);
    }
  }
  return result;
}

}  // namespace geotally
