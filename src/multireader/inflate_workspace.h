#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct inflate_state;

namespace geotally {

// What decoding a gzip file takes beyond the file itself: the inflater's
// state and the buffer its compressed input is read into. Both are made on
// first use, so that files which are opened but never decoded cost nothing
// here, and both are lent to one file after another: a thousand compressed
// logs read in turn need one inflater and one buffer, not a thousand.
class InflateWorkspace {
 public:
  static constexpr std::size_t kDefaultChunkSize = 256 * 1024;

  // `chunkSize` is how much of a file one read(2) asks for while decoding.
  explicit InflateWorkspace(std::size_t chunkSize = kDefaultChunkSize);
  ~InflateWorkspace();
  InflateWorkspace(const InflateWorkspace&) = delete;
  InflateWorkspace& operator=(const InflateWorkspace&) = delete;

  // The inflater, set up for raw deflate data; the caller resets it before
  // each member it decodes.
  inflate_state& inflater();

  // Room for one chunk of compressed input with CompressedInput::kMaxUnread
  // bytes in front of it.
  std::span<std::uint8_t> inputStorage();

 private:
  std::size_t chunkSize_;
  std::unique_ptr<inflate_state> inflater_;
  std::unique_ptr<std::uint8_t[]> input_;
};

}  // namespace geotally
