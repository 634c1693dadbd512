#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace geotally {

// How the bit masks of a text's delimiters are made: 64 bytes at a time with
// AVX2 or SSE2 compares, or byte by byte where neither is there. All give
// the same masks.
enum class MaskMethod { avx2, sse2, portable };

// The fastest method this CPU runs, found once.
MaskMethod fastestMaskMethod();
// Whether this CPU runs method.
bool runsOn(MaskMethod method);

// Where the delimiters of a line template stand in a text, found a chunk at
// a time: for each 64-byte window of the chunk, one mask per delimiter byte
// with a bit set for every byte that is that delimiter or a line feed, and
// one mask of the line feeds alone. A field's end is then the lowest set bit
// from its start on, which costs a shift and a bit count rather than a
// search, and a window's masks serve every field and line that lies in it.
class DelimiterMasks {
 public:
  // Distinct delimiter bytes a template may have for its lines to be
  // scanned this way; one slot more holds the line feeds.
  static constexpr std::size_t kMaxDelimiters = 7;
  static constexpr std::size_t kSlots = kMaxDelimiters + 1;
  static constexpr std::size_t kWindowBytes = 64;
  static constexpr std::size_t kChunkWindows = 16;
  static constexpr std::size_t kChunkBytes = kWindowBytes * kChunkWindows;

  // delimiters: at most kMaxDelimiters distinct bytes, none of them a line
  // feed; slot i stands for delimiters[i], and slot delimiters.size() for
  // the line feeds alone.
  DelimiterMasks(std::string_view text, std::string_view delimiters, MaskMethod method);

  std::size_t newlineSlot() const { return delimiterCount_; }

  // One window and its masks. A scanner holds the one it searches in as a
  // local while it reads a line, where the compiler keeps it in registers.
  struct Window {
    const char* start;
    const std::uint64_t* masks;
  };
  // Where the last search ended; keep() gives it back.
  Window window() const { return window_; }
  void keep(Window window) { window_ = window; }

  // The first byte at or after at, which lies in the text or at its end,
  // that is slot's delimiter or a line feed; the text's end when there is
  // none. window moves on to where the byte is. Searches mostly go forward,
  // as a scanner does; one that goes back makes the masks of its chunk again.
  const char* find(Window& window, const char* at, std::size_t slot) {
    for (;;) {
      const auto offset = static_cast<std::size_t>(at - window.start);
      if (offset < kWindowBytes) {
        const std::uint64_t bits = window.masks[slot] & (~std::uint64_t{0} << offset);
        if (bits != 0) return window.start + std::countr_zero(bits);
        if (static_cast<std::size_t>(end_ - window.start) <= kWindowBytes) return end_;
        at = window.start + kWindowBytes;
      } else if (at == end_) {
        return end_;
      }
      window = windowAt(at);
    }
  }
  const char* find(const char* at, std::size_t slot) { return find(window_, at, slot); }

  // Makes the masks of [bytes, bytes + size), size at most kChunkBytes, into
  // masks: kSlots of them for each window, bits past size clear.
  using Fill = void (*)(const char* bytes, std::size_t size, const char* delimiters,
                        std::size_t delimiterCount, std::uint64_t* masks);

 private:
  // The window that at, in the text, lies in.
  Window windowAt(const char* at) {
    auto inChunk = static_cast<std::size_t>(at - chunk_);
    if (inChunk >= kChunkBytes) {
      fillChunk(begin_ + (static_cast<std::size_t>(at - begin_) & ~(kChunkBytes - 1)));
      inChunk = static_cast<std::size_t>(at - chunk_);
    }
    return {chunk_ + (inChunk & ~(kWindowBytes - 1)),
            masks_.data() + inChunk / kWindowBytes * kSlots};
  }
  void fillChunk(const char* start);

  const char* const begin_;
  const char* const end_;
  const char* chunk_;
  std::array<char, kMaxDelimiters> delimiters_{};
  std::size_t delimiterCount_;
  Fill fill_;
  // Those of a chunk's windows past the text's end are never read.
  std::array<std::uint64_t, kChunkWindows * kSlots> masks_{};
  Window window_;
};

}  // namespace geotally
