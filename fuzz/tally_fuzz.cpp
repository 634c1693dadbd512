// Tallies: arbitrary bytes read as a saved tally. Reading must never crash,
// and whatever reads without error must encode back to exactly its bytes:
// the reader accepts only what the writer writes. A reader that skips to a
// block, as a merge on several threads does, must not crash either, and
// where the whole reads it must give the entries from that block on. Read
// in ranges of keys, as such a merge reads it, a tally must give the same
// entries as read whole, and fail wherever the whole reading fails: a range
// must never pass over a fault that a reading from the start would tell.
// Each input is read again with its header's checksum made right, so that
// changes to the header's fields are read, not only refused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally/merged_entries.h"
#include "tally/tally_format.h"
#include "tally/tally_reader.h"
#include "tally/tally_writer.h"
#include "testing/tally_damage.h"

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

bool sameEntry(const geotally::TallyEntry& a, const geotally::TallyEntry& b) {
  return geotally::compareKeys(a, b) == 0 && a.bytes == b.bytes && a.requests == b.requests;
}

// Where ranges of keys start besides the least key: the blocks' first keys
// but the first, as a merge splits at them, the middle entry's key and a
// key of numbers made from the input's last bytes, anywhere in a block.
// Keys of numbers only, in increasing order, as a merge takes them.
std::vector<geotally::TallyEntry> rangeStarts(std::string_view bytes,
                                              const std::vector<geotally::BlockStart>& blocks,
                                              const std::vector<KeptEntry>* whole) {
  std::vector<geotally::TallyEntry> starts = {geotally::TallyEntry{}};
  for (std::size_t b = 1; b < blocks.size(); ++b) starts.push_back(blocks[b].firstKey);
  if (whole != nullptr && !whole->empty()) starts.push_back((*whole)[whole->size() / 2].entry);
  if (bytes.size() >= 4) {
    starts.push_back({geotally::TallySection::ipv4,
                      geotally::getFixed(bytes.data() + bytes.size() - 4, 4),
                      {},
                      0,
                      0});
  }
  std::erase_if(starts, [](const geotally::TallyEntry& key) {
    return key.section == geotally::TallySection::text;
  });
  const auto before = [](const geotally::TallyEntry& a, const geotally::TallyEntry& b) {
    return geotally::compareKeys(a, b) < 0;
  };
  std::sort(starts.begin(), starts.end(), before);
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const geotally::TallyEntry& a, const geotally::TallyEntry& b) {
                             return geotally::compareKeys(a, b) == 0;
                           }),
               starts.end());
  return starts;
}

// Reads the tally in ranges of keys as a merge on several threads does:
// each range through a reader of its own, moved on to the range's first
// block, the block it stops in checked. The entries of every range in
// turn, or the first failure.
std::optional<std::vector<KeptEntry>> readInRanges(std::string_view bytes,
                                                   const std::vector<KeptEntry>* whole) {
  geotally::Result<std::unique_ptr<geotally::TallyReader>> base =
      geotally::TallyReader::fromBytes(bytes, "input");
  if (!base) return std::nullopt;
  const std::vector<geotally::TallyEntry> starts =
      rangeStarts(bytes, (*base)->blockStarts(), whole);
  const std::vector<geotally::TallyReader::SkipPoint> points = (*base)->skipPoints(starts);
  std::vector<KeptEntry> entries;
  for (std::size_t range = 0; range < starts.size(); ++range) {
    std::unique_ptr<geotally::TallyReader> reader = (*base)->another();
    if (range > 0) reader->skipTo(points[range]);
    std::optional<geotally::TallyEntry> to;
    if (range + 1 < starts.size()) to = starts[range + 1];
    geotally::MergedEntries merged({reader.get()}, starts[range], to);
    geotally::TallyEntry entry;
    while (true) {
      const geotally::Result<bool> more = merged.next(entry);
      if (!more) return std::nullopt;
      if (!*more) break;
      entries.push_back({entry, std::string(entry.text)});
    }
    if (!reader->checkRestOfBlock()) return std::nullopt;
  }
  for (KeptEntry& kept : entries) kept.entry.text = kept.text;
  return entries;
}

void checkRanges(std::string_view bytes, const std::vector<KeptEntry>* whole) {
  const std::optional<std::vector<KeptEntry>> ranged = readInRanges(bytes, whole);
  if (whole == nullptr) {
    if (!ranged) return;
    std::fprintf(stderr, "a tally that fails read whole reads in ranges (%zu entries)\n",
                 ranged->size());
    std::abort();
  }
  const bool same = ranged && ranged->size() == whole->size() &&
                    std::equal(ranged->begin(), ranged->end(), whole->begin(),
                               [](const KeptEntry& a, const KeptEntry& b) {
                                 return sameEntry(a.entry, b.entry);
                               });
  if (!same) {
    std::fprintf(stderr, "a tally of %zu entries read in ranges gives %s\n", whole->size(),
                 ranged ? "other entries" : "a failure");
    std::abort();
  }
}

// Whether a tally read encodes back as it was: the same bytes, or for one
// of an older version, which is written in the current one, the same blocks
// and end record after a header that reads as the same description.
bool encodesAlike(std::string_view bytes, const std::string& encoded,
                  const geotally::TallyRun& run) {
  if (geotally::getFixed(bytes.data() + 8, 4) == geotally::tallyFormat::kVersion) {
    return encoded == bytes;
  }
  const std::optional<std::size_t> oldHeader = geotally::testing::headerEnd(bytes);
  const std::optional<std::size_t> newHeader = geotally::testing::headerEnd(encoded);
  geotally::Result<std::unique_ptr<geotally::TallyReader>> again =
      geotally::TallyReader::fromBytes(encoded, "encoded");
  return again && (*again)->run() == run && oldHeader && newHeader &&
         std::string_view(encoded).substr(*newHeader) == bytes.substr(*oldHeader);
}

// The tally with its header's checksum made right, where its fields say
// where the header ends: so that changes to the header's fields reach what
// reads them, past the checksum that would refuse nearly all of them.
std::optional<std::string> resealed(std::string_view bytes) {
  const std::optional<std::size_t> end = geotally::testing::headerEnd(bytes);
  if (!end) return std::nullopt;
  const std::size_t checksumAt = *end - geotally::tallyFormat::kChecksumSize;
  std::string sealed(bytes);
  std::string checksum;
  geotally::putFixed(checksum, geotally::crc32c(bytes.substr(0, checksumAt)), 4);
  sealed.replace(checksumAt, 4, checksum);
  if (sealed == bytes) return std::nullopt;
  return sealed;
}

void checkTally(std::string_view bytes) {
  geotally::Result<std::unique_ptr<geotally::TallyReader>> reader =
      geotally::TallyReader::fromBytes(bytes, "input");
  if (!reader) return;
  std::vector<KeptEntry> entries;
  geotally::TallyEntry entry;
  while (true) {
    const geotally::Result<bool> more = (*reader)->next(entry);
    if (!more) {
      readFromMiddle(bytes, nullptr);
      checkRanges(bytes, nullptr);
      return;
    }
    if (!*more) break;
    entries.push_back({entry, std::string(entry.text)});
  }
  for (KeptEntry& kept : entries) kept.entry.text = kept.text;
  readFromMiddle(bytes, &entries);
  checkRanges(bytes, &entries);
  geotally::TallyWriter writer((*reader)->run());
  for (const KeptEntry& kept : entries) writer.add(kept.entry);
  writer.finish();
  if (!encodesAlike(bytes, writer.pending(), (*reader)->run())) {
    std::fprintf(stderr, "a tally of %zu bytes read, but encodes to %zu other bytes\n",
                 bytes.size(), writer.pending().size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkTally(bytes);
  if (const std::optional<std::string> sealed = resealed(bytes)) checkTally(*sealed);
  return 0;
}
