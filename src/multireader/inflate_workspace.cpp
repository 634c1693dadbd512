/*
 * Makes the inflater state and the input buffer when each is first asked for, and hands out the
 * same ones afterwards.
 */
#include "multireader/inflate_workspace.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "multireader/compressed_input.h"

namespace geotally {

// A chunk of 0 bytes would leave no room to read input into.
InflateWorkspace::InflateWorkspace(std::size_t chunkSize) : chunkSize_(std::max<std::size_t>(chunkSize, 1)) {}

// Defined here because deleting an inflate_state needs its full type, which the header only
// declares.
InflateWorkspace::~InflateWorkspace() = default;

inflate_state& InflateWorkspace::inflater() {
  if (!inflater_) {
    // Zeroed once here; later members and files only reset it.
    inflater_ = std::make_unique<inflate_state>();
    isal_inflate_init(inflater_.get());
  }
  return *inflater_;
}

std::span<std::uint8_t> InflateWorkspace::inputStorage() {
  const std::size_t size = CompressedInput::kMaxUnread + chunkSize_;
  if (!input_) input_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  return {input_.get(), size};
}

}  // namespace geotally
