#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "support/error.h"
#include "tally/merged_entries.h"
#include "tally/tally_entry.h"

namespace geotally {

// The keys of the tallies a run tells returning visitors by, in one range,
// read alongside the range's own merge, so that telling costs a read of
// those tallies and holds one entry of each, never a set of addresses. A
// few tallies are each read as they are, alongside; more are merged into
// one stream first, where a tree costs less than asking each. Their bytes
// and requests count for nothing.
class ReturningKeys {
 public:
  // Tallies up to this many are read alongside, each on its own.
  static constexpr std::size_t kAlongside = 4;

  // The sources, at least one, stay the caller's and must outlive this;
  // bounds as MergedEntries takes them.
  ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                std::optional<TallyEntry> to);

  // Whether any source holds key: asked of keys in increasing order, within
  // the bounds, it reads on only as far as key. Once a source has failed,
  // failed() says so and what this gives counts for nothing.
  bool holds(const TallyEntry& key) {
    bool held = first_.holds(key, error_);
    if (others_.empty()) [[likely]] {
      return held;
    }
    for (Stream& stream : others_) held |= stream.holds(key, error_);
    return held;
  }
  bool failed() const { return error_.has_value(); }
  // Reads the rest of the range, so that every block of it is checked
  // whatever keys were asked of; then whether every read succeeded.
  Status readRest();

 private:
  // One sorted stream of keys and the key it is at.
  struct Stream {
    EntrySource* source = nullptr;
    TallyEntry head;
    bool started = false;
    bool live = false;  // once started: head holds a key

    // Addresses of one section, the most keys, are compared here without
    // a call. A failure goes into error, if none is there yet.
    bool holds(const TallyEntry& key, std::optional<Error>& error) {
      while (live && head.section == key.section && key.section != TallySection::text) {
        if (head.number >= key.number) return head.number == key.number;
        readOn(error);
      }
      return holdsAny(key, error);
    }
    // holds() for keys of any kind, and before the first read.
    bool holdsAny(const TallyEntry& key, std::optional<Error>& error);
    void readRest(const std::optional<TallyEntry>& to, std::optional<Error>& error);
    void readOn(std::optional<Error>& error);
    void start(std::optional<Error>& error);
  };

  std::optional<MergedEntries> merged_;  // of many sources
  // Each source's, or merged_'s; the first apart, since most runs tell by
  // one tally.
  Stream first_;
  std::vector<Stream> others_;
  std::optional<TallyEntry> to_;
  std::optional<Error> error_;  // the first failure
};

}  // namespace geotally
