// Tallies: arbitrary bytes read as a saved tally. Reading must never crash,
// and whatever reads without error must encode back to exactly its bytes:
// the reader accepts only what the writer writes. A reader that skips to a
// block, as a merge on several threads does, must not crash either, and
// where the whole reads it must give the entries from that block on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally_reader.h"
#include "tally/tally_writer.h"

namespace {

struct KeptEntry {
  geotally::TallyEntry entry;
  std::string text;
};

// Reads from the middle block of numbers on; when the whole read gave
// entries, what this gives must be their tail from that block's first key.
void readFromMiddle(std::string_view bytes, const std::vector<KeptEntry>* whole) {
  geotally::Result<std::unique_ptr<geotally::TallyReader>> reader =
      geotally::TallyReader::fromBytes(bytes, "input");
  if (!reader) return;
  const std::vector<geotally::BlockStart> starts = (*reader)->blockStarts();
  if (starts.empty()) return;
  const geotally::TallyEntry& from = starts[starts.size() / 2].firstKey;
  (*reader)->skipTo(from);
  std::size_t at = 0;
  if (whole != nullptr) {
    while (at < whole->size() && geotally::compareKeys((*whole)[at].entry, from) < 0) ++at;
  }
  geotally::TallyEntry entry;
  while (true) {
    const geotally::Result<bool> more = (*reader)->next(entry);
    if (whole == nullptr) {
      if (!more || !*more) return;
      continue;
    }
    const bool same = more && (*more ? at < whole->size() &&
                                           geotally::compareKeys(entry, (*whole)[at].entry) == 0 &&
                                           entry.bytes == (*whole)[at].entry.bytes &&
                                           entry.requests == (*whole)[at].entry.requests
                                     : at == whole->size());
    if (!same) {
      std::fprintf(stderr, "reading from block %zu of %zu differs at entry %zu\n",
                   starts.size() / 2 + 1, starts.size(), at);
      std::abort();
    }
    if (!*more) return;
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  geotally::Result<std::unique_ptr<geotally::TallyReader>> reader =
      geotally::TallyReader::fromBytes(bytes, "input");
  if (!reader) return 0;
  std::vector<KeptEntry> entries;
  geotally::TallyEntry entry;
  while (true) {
    const geotally::Result<bool> more = (*reader)->next(entry);
    if (!more) {
      readFromMiddle(bytes, nullptr);
      return 0;
    }
    if (!*more) break;
    entries.push_back({entry, std::string(entry.text)});
  }
  for (KeptEntry& kept : entries) kept.entry.text = kept.text;
  readFromMiddle(bytes, &entries);
  geotally::TallyWriter writer((*reader)->run());
  for (const KeptEntry& kept : entries) writer.add(kept.entry);
  writer.finish();
  if (writer.pending() != bytes) {
    std::fprintf(stderr, "a tally of %zu bytes read, but encodes to %zu other bytes\n", size,
                 writer.pending().size());
    std::abort();
  }
  return 0;
}
