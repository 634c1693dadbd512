#include "totals/entry_resolver.h"

namespace geotally {
namespace {

constexpr std::size_t kTextBatch = 256;

}  // namespace

EntryResolver::EntryResolver(const GeoDatabase& db)
    : db_(db),
      ipv4_(db, AddressFamily::ipv4),
      ipv6_(db, AddressFamily::ipv6),
      embeddedIpv4_(db, AddressFamily::ipv4) {}

void EntryResolver::add(const TallyEntry& entry, Visitor visitor) {
  const Counted counted{entry.bytes, entry.requests, visitor};
  switch (entry.section) {
    case TallySection::ipv4:
      addFrom(ipv4_, ipv4_.countryOf(entry.number), counted);
      break;
    case TallySection::ipv6: {
      const AddressNumber number = classifyValue(entry.number);
      CountryWalk& walk = number.family == AddressFamily::ipv4 ? embeddedIpv4_ : ipv6_;
      addFrom(walk, walk.countryOf(number.number), counted);
      break;
    }
    case TallySection::text:
      texts_.emplace_back(entry.text);
      textCounts_.push_back(counted);
      if (texts_.size() == kTextBatch) lookUpTexts();
      break;
  }
}

void EntryResolver::addFrom(CountryWalk& walk, const Result<std::string>& country,
                            const Counted& counted) {
  if (&walk != lastWalk_ || !walk.repeated()) {
    lastWalk_ = &walk;
    lastFigures_ = country ? &totals_.of(*country) : nullptr;
  }
  // A failed lookup leaves the address out.
  if (lastFigures_ == nullptr) return;
  lastFigures_->bytes += counted.bytes;
  lastFigures_->requests += counted.requests;
  ++lastFigures_->addresses;
  lastFigures_->returning += counted.visitor == Visitor::returning ? 1 : 0;
}

void EntryResolver::lookUpTexts() {
  // Texts may add countries, which moves the figures.
  lastWalk_ = nullptr;
  const std::vector<std::string_view> views(texts_.begin(), texts_.end());
  const std::vector<Result<std::string>> countries = db_.lookupCountries(views);
  for (std::size_t i = 0; i < countries.size(); ++i) {
    const Counted& counted = textCounts_[i];
    totals_.addAddress(countries[i], counted.bytes, counted.requests, counted.visitor);
  }
  texts_.clear();
  textCounts_.clear();
}

CountryTotals& EntryResolver::finish() {
  if (!texts_.empty()) lookUpTexts();
  return totals_;
}

}  // namespace geotally
