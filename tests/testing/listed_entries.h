#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "tally/tally_entry.h"

namespace geotally::testing {

// Entries from a list; fails, when told to, in place of the entry at
// failAt. Counts the entries it has given.
class ListedEntries : public EntrySource {
 public:
  explicit ListedEntries(std::vector<TallyEntry> entries, std::optional<std::size_t> failAt = {})
      : entries_(std::move(entries)), failAt_(failAt) {}
  Result<bool> next(TallyEntry& entry) override {
    if (failAt_ == next_) return std::unexpected(Error("read x: block 1: checksum mismatch"));
    if (next_ == entries_.size()) return false;
    // The text lives in a buffer that the next call overwrites, as a
    // reader's does.
    entry = entries_[next_++];
    text_.assign(entry.text);
    entry.text = text_;
    return true;
  }
  std::size_t given() const { return next_; }

 private:
  std::vector<TallyEntry> entries_;
  std::optional<std::size_t> failAt_;
  std::size_t next_ = 0;
  std::string text_;
};

inline TallyEntry numberEntry(TallySection section, Uint128 value, std::uint64_t bytes = 0,
                              std::uint64_t requests = 0) {
  return TallyEntry{section, value, {}, bytes, requests};
}
inline TallyEntry textEntry(std::string_view value, std::uint64_t bytes = 0,
                            std::uint64_t requests = 0) {
  return TallyEntry{TallySection::text, 0, value, bytes, requests};
}

}  // namespace geotally::testing
