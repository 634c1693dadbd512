#include "parser/table_entries.h"

#include <algorithm>
#include <atomic>

#include "parser/entry_sort.h"
#include "support/page_array.h"
#include "support/thread_group.h"

namespace geotally {
namespace {

using Entry = AddressTable::Entry;

// Entries of texts in the usual form of an address are rewritten to hold
// the address's number, tagged with their section; the tags differ from
// every AddressKey kind.
constexpr std::uint8_t ipv4Tag = 5;
constexpr std::uint8_t ipv6Tag = 6;

void toTallyNumber(Entry& entry) {
  const AddressKey key = entry.addressKey();
  Uint128 number;
  std::uint8_t tag;
  if (key.kind() == AddressKey::ipv6) {
    number = Uint128{key.high()} << 64 | key.low();
    tag = ipv6Tag;
  } else if (key.kind() != AddressKey::shortText) {
    return;
  } else if (const std::optional<std::uint32_t> ipv4 = ParseIpv4(key.textView())) {
    number = *ipv4;
    tag = ipv4Tag;
  } else if (const std::optional<Uint128> ipv6 = ParseUsualIpv6(key.textView())) {
    number = *ipv6;
    tag = ipv6Tag;
  } else {
    return;
  }
  entry.key[0] = static_cast<std::uint64_t>(number);
  entry.key[1] = static_cast<std::uint64_t>(number >> 64);
  entry.counts = (entry.counts & ~std::uint64_t{0xff}) | tag;
}

// The text of an entry that holds one; a short text lies in the entry
// itself.
std::string_view textOf(const Entry& entry) {
  const AddressKey key = entry.addressKey();
  if (key.kind() == AddressKey::shortText) {
    return {reinterpret_cast<const char*>(entry.key),
            static_cast<std::size_t>(key.tag >> AddressKey::kindBits)};
  }
  return key.textView();
}

}  // namespace

Result<bool> TableEntries::next(TallyEntry& entry) {
  while (next_ == sections_[section_].size()) {
    if (++section_ == 3) {
      section_ = 2;
      return false;
    }
    next_ = 0;
  }
  const Entry& taken = sections_[section_][next_++];
  const AddressTally tally = table_.tallyOf(partition_, taken);
  entry.section = static_cast<TallySection>(section_ + 1);
  entry.bytes = tally.bytes;
  entry.requests = tally.requests;
  if (entry.section == TallySection::text) {
    entry.text = textOf(taken);
  } else {
    entry.number = Uint128{taken.key[1]} << 64 | taken.key[0];
  }
  return true;
}

std::vector<std::unique_ptr<TableEntries>> takeTableEntries(AddressTable& table,
                                                            std::size_t threads) {
  std::vector<std::unique_ptr<TableEntries>> sources(AddressTable::partitionCount);
  std::atomic<std::size_t> nextPartition = 0;
  const auto work = [&] {
    PageArray<Entry> scratch;
    for (std::size_t p; (p = nextPartition.fetch_add(1)) < sources.size();) {
      const std::span<Entry> entries = table.takeEntries(p);
      for (Entry& entry : entries) toTallyNumber(entry);
      // IPv4 numbers first, then IPv6 numbers, then texts.
      const auto ipv6 = std::partition(entries.begin(), entries.end(),
                                       [](const Entry& e) { return e.tag() == ipv4Tag; });
      const auto texts =
          std::partition(ipv6, entries.end(), [](const Entry& e) { return e.tag() == ipv6Tag; });
      const std::span<Entry> ipv4Entries(entries.begin(), ipv6);
      const std::span<Entry> ipv6Entries(ipv6, texts);
      const std::span<Entry> textEntries(texts, entries.end());
      sortByNumber(ipv4Entries, scratch);
      sortByNumber(ipv6Entries, scratch);
      std::sort(textEntries.begin(), textEntries.end(),
                [](const Entry& a, const Entry& b) { return textOf(a) < textOf(b); });
      sources[p].reset(new TableEntries(table, p, ipv4Entries, ipv6Entries, textEntries));
    }
  };
  ThreadGroup group;
  for (std::size_t i = 1; i < threads; ++i) group.start(work);
  work();
  group.join();
  return sources;
}

}  // namespace geotally
