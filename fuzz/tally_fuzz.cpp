// Tallies: arbitrary bytes read as a saved tally. Reading must never crash,
// and whatever reads without error must encode back to exactly its bytes:
// the reader accepts only what the writer writes.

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
    if (!more) return 0;
    if (!*more) break;
    entries.push_back({entry, std::string(entry.text)});
  }
  geotally::TallyWriter writer((*reader)->run());
  for (KeptEntry& kept : entries) {
    kept.entry.text = kept.text;
    writer.add(kept.entry);
  }
  writer.finish();
  if (writer.pending() != bytes) {
    std::fprintf(stderr, "a tally of %zu bytes read, but encodes to %zu other bytes\n", size,
                 writer.pending().size());
    std::abort();
  }
  return 0;
}
