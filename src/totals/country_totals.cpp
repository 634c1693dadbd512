#include "totals/country_totals.h"

#include "support/packed_bytes.h"

namespace geotally {

CountryTotals::Figures& CountryTotals::of(const std::string& key) {
  if (key.size() > sizeof(std::uint64_t)) return figures[indexOf(key)];
  const std::uint64_t packed = packBytes(key);
  ShortKey& known = shortKeys.slotFor(packed);
  if (known.index == kNoIndex || known.packed != packed || known.size != key.size()) {
    known = ShortKey{packed, key.size(), indexOf(key)};
  }
  return figures[known.index];
}

std::size_t CountryTotals::indexOf(const std::string& key) {
  auto [found, added] = indexes.try_emplace(key, keys.size());
  if (added) {
    keys.push_back(key);
    figures.emplace_back();
  }
  return found->second;
}

void CountryTotals::add(const std::string& key, const Figures& more) {
  Figures& total = of(key);
  total.bytes += more.bytes;
  total.requests += more.requests;
  total.addresses += more.addresses;
  total.returning += more.returning;
}

void CountryTotals::addAll(const CountryTotals& other) {
  for (std::size_t k = 0; k < other.keys.size(); ++k) add(other.keys[k], other.figures[k]);
  requestsLeftOut += other.requestsLeftOut;
}

}  // namespace geotally
