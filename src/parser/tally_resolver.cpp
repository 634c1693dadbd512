/*
 * Sums tally entries into totals per country. Numbers are resolved at once by the walk for their
 * family, while texts wait for a full batch, so the totals are complete only after finish. A
 * pointer to the last country's totals spares neighbouring addresses the search by name.
 */
#include "parser/tally_resolver.h"

namespace geotally {
namespace {

constexpr std::size_t kTextBatch = 256;

}  // namespace

TallyResolver::TallyResolver(const GeoDatabase& db)
    : db_(db),
      ipv4_(db, AddressFamily::ipv4),
      ipv6_(db, AddressFamily::ipv6),
      embeddedIpv4_(db, AddressFamily::ipv4) {}

void TallyResolver::add(const TallyEntry& entry) {
  const AddressTally tally{entry.bytes, entry.requests};
  switch (entry.section) {
    case TallySection::ipv4:
      addFrom(ipv4_, ipv4_.countryOf(entry.number), tally);
      break;
    case TallySection::ipv6: {
      const AddressNumber number = classifyValue(entry.number);
      CountryWalk& walk = number.family == AddressFamily::ipv4 ? embeddedIpv4_ : ipv6_;
      addFrom(walk, walk.countryOf(number.number), tally);
      break;
    }
    case TallySection::text:
      texts_.emplace_back(entry.text);
      textTallies_.push_back(tally);
      // With 600 texts, two batches of 256 are looked up here and finish looks up the remaining
      // 88.
      if (texts_.size() == kTextBatch) lookUpTexts();
      break;
  }
}

void TallyResolver::addFrom(CountryWalk& walk, const Result<std::string>& country,
                            const AddressTally& tally) {
  // The caller has already run countryOf, so repeated() speaks of this entry. The walk is compared
  // too, because the kept totals may come from another walk's country.
  if (&walk != lastWalk_ || !walk.repeated()) {
    lastWalk_ = &walk;
    lastTotals_ = country ? &totals_.of(*country) : nullptr;
  }
  // A failed lookup leaves the address out.
  if (lastTotals_ == nullptr) return;
  lastTotals_->bytes += tally.bytes;
  lastTotals_->requests += tally.requests;
  ++lastTotals_->addresses;
}

void TallyResolver::lookUpTexts() {
  // Texts may add countries, which moves the totals.
  lastWalk_ = nullptr;
  const std::vector<std::string_view> views(texts_.begin(), texts_.end());
  const std::vector<Result<std::string>> countries = db_.lookupCountries(views);
  for (std::size_t i = 0; i < countries.size(); ++i) totals_.add(countries[i], textTallies_[i]);
  texts_.clear();
  textTallies_.clear();
}

// The reference points into this resolver, so it must not outlive it.
CountryTotals& TallyResolver::finish() {
  if (!texts_.empty()) lookUpTexts();
  return totals_;
}

}  // namespace geotally
