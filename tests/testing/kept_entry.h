#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tally/tally_entry.h"
#include "tally/tally_run.h"
#include "tally/tally_writer.h"

namespace geotally::testing {

// A tally entry that owns its text, for lists of entries in tests.
struct Kept {
  TallySection section;
  Uint128 number;
  std::string text;
  std::uint64_t bytes;
  std::uint64_t requests;
  friend bool operator==(const Kept&, const Kept&) = default;
};

inline Kept ipv4(std::uint32_t number, std::uint64_t bytes = 100, std::uint64_t requests = 1) {
  return {TallySection::ipv4, number, "", bytes, requests};
}
inline Kept ipv6(Uint128 number, std::uint64_t bytes = 100, std::uint64_t requests = 1) {
  return {TallySection::ipv6, number, "", bytes, requests};
}
inline Kept text(std::string text, std::uint64_t bytes = 100, std::uint64_t requests = 1) {
  return {TallySection::text, 0, std::move(text), bytes, requests};
}

inline TallyEntry viewOf(const Kept& kept) {
  return TallyEntry{kept.section, kept.number, kept.text, kept.bytes, kept.requests};
}

// Encodes entries as given, added one by one, in whatever order: the
// writer trusts its caller.
inline std::string encode(const TallyRun& run, const std::vector<Kept>& entries) {
  TallyWriter writer(run);
  for (const Kept& entry : entries) writer.add(viewOf(entry));
  writer.finish();
  return writer.pending();
}

}  // namespace geotally::testing
