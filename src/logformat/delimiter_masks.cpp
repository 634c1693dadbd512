#include "logformat/delimiter_masks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GEOTALLY_X86 1
#endif

namespace geotally {
namespace {

constexpr std::size_t kWindow = DelimiterMasks::kWindowBytes;
constexpr std::size_t kSlots = DelimiterMasks::kSlots;

// Clears the bits of a partial last window's padding.
void clearPast(std::size_t size, std::size_t delimiterCount, std::uint64_t* masks) {
  const std::uint64_t kept = (std::uint64_t{1} << size) - 1;
  for (std::size_t slot = 0; slot <= delimiterCount; ++slot) masks[slot] &= kept;
}

// Every full window with Window, then the last, partial one from a copy
// padded to a whole window. Always inlined into each method's fill, where
// Window, compiled for that method's instructions, inlines in turn.
template <typename Wanted, void (*Window)(const char*, const Wanted*, std::uint64_t*)>
[[gnu::always_inline]] inline void fillWindows(const char* bytes, std::size_t size,
                                               std::size_t delimiterCount, const Wanted* wanted,
                                               std::uint64_t* masks) {
  std::size_t done = 0;
  for (; size - done >= kWindow; done += kWindow, masks += kSlots) {
    Window(bytes + done, wanted, masks);
  }
  if (done == size) return;
  char padded[kWindow] = {};
  std::memcpy(padded, bytes + done, size - done);
  Window(padded, wanted, masks);
  clearPast(size - done, delimiterCount, masks);
}

std::uint64_t portableEqual(const char* bytes, char wanted) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kWindow; ++i) {
    bits |= static_cast<std::uint64_t>(bytes[i] == wanted) << i;
  }
  return bits;
}

struct PortableWanted {
  const char* delimiters;
  std::size_t count;
};

void portableWindow(const char* bytes, const PortableWanted* wanted, std::uint64_t* masks) {
  const std::uint64_t newlines = portableEqual(bytes, '\n');
  for (std::size_t slot = 0; slot < wanted->count; ++slot) {
    masks[slot] = portableEqual(bytes, wanted->delimiters[slot]) | newlines;
  }
  masks[wanted->count] = newlines;
}

void portableFill(const char* bytes, std::size_t size, const char* delimiters,
                  std::size_t delimiterCount, std::uint64_t* masks) {
  const PortableWanted wanted{delimiters, delimiterCount};
  fillWindows<PortableWanted, portableWindow>(bytes, size, delimiterCount, &wanted, masks);
}

#if defined(GEOTALLY_X86)

// The compares are written out per method, not shared through a template
// over methods or a lambda: intrinsics inline only into code compiled for
// their instructions. Each fill is made for one count of delimiters, so
// that the loop over them unrolls and their repeated bytes are made once
// per chunk.

__attribute__((target("sse2"))) inline std::uint64_t sse2Bits(const __m128i* hits) {
  std::uint64_t bits = 0;
  for (int q = 0; q < 4; ++q) {
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits[q])))
            << (16 * q);
  }
  return bits;
}

template <std::size_t Count>
__attribute__((target("sse2"))) void sse2Window(const char* bytes, const __m128i* wanted,
                                                std::uint64_t* masks) {
  __m128i quarters[4];
  __m128i newlines[4];
  for (int q = 0; q < 4; ++q) {
    quarters[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
    newlines[q] = _mm_cmpeq_epi8(quarters[q], _mm_set1_epi8('\n'));
  }
  for (std::size_t slot = 0; slot < Count; ++slot) {
    __m128i hits[4];
    for (int q = 0; q < 4; ++q) {
      hits[q] = _mm_or_si128(_mm_cmpeq_epi8(quarters[q], wanted[slot]), newlines[q]);
    }
    masks[slot] = sse2Bits(hits);
  }
  masks[Count] = sse2Bits(newlines);
}

template <std::size_t Count>
__attribute__((target("sse2"))) void sse2Fill(const char* bytes, std::size_t size,
                                              const char* delimiters, std::size_t,
                                              std::uint64_t* masks) {
  __m128i wanted[Count + 1];
  for (std::size_t slot = 0; slot < Count; ++slot) wanted[slot] = _mm_set1_epi8(delimiters[slot]);
  fillWindows<__m128i, sse2Window<Count>>(bytes, size, Count, wanted, masks);
}

__attribute__((target("avx2"))) inline std::uint64_t avx2Bits(__m256i low, __m256i high) {
  const auto lowBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
  const auto highBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
  return static_cast<std::uint64_t>(highBits) << 32 | lowBits;
}

template <std::size_t Count>
__attribute__((target("avx2"))) void avx2Window(const char* bytes, const __m256i* wanted,
                                                std::uint64_t* masks) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i lowNewlines = _mm256_cmpeq_epi8(low, newline);
  const __m256i highNewlines = _mm256_cmpeq_epi8(high, newline);
  for (std::size_t slot = 0; slot < Count; ++slot) {
    masks[slot] = avx2Bits(_mm256_or_si256(_mm256_cmpeq_epi8(low, wanted[slot]), lowNewlines),
                           _mm256_or_si256(_mm256_cmpeq_epi8(high, wanted[slot]), highNewlines));
  }
  masks[Count] = avx2Bits(lowNewlines, highNewlines);
}

template <std::size_t Count>
__attribute__((target("avx2"))) void avx2Fill(const char* bytes, std::size_t size,
                                              const char* delimiters, std::size_t,
                                              std::uint64_t* masks) {
  __m256i wanted[Count + 1];
  for (std::size_t slot = 0; slot < Count; ++slot) {
    wanted[slot] = _mm256_set1_epi8(delimiters[slot]);
  }
  fillWindows<__m256i, avx2Window<Count>>(bytes, size, Count, wanted, masks);
}

// The fill for each count of delimiters, 0 to kMaxDelimiters.
template <template <std::size_t> typename Fill, std::size_t... Counts>
constexpr std::array<DelimiterMasks::Fill, sizeof...(Counts)> fillsFor(
    std::index_sequence<Counts...>) {
  return {Fill<Counts>::fill...};
}
template <std::size_t Count>
struct Sse2 {
  static constexpr DelimiterMasks::Fill fill = sse2Fill<Count>;
};
template <std::size_t Count>
struct Avx2 {
  static constexpr DelimiterMasks::Fill fill = avx2Fill<Count>;
};
constexpr auto kSse2Fills =
    fillsFor<Sse2>(std::make_index_sequence<DelimiterMasks::kMaxDelimiters + 1>());
constexpr auto kAvx2Fills =
    fillsFor<Avx2>(std::make_index_sequence<DelimiterMasks::kMaxDelimiters + 1>());

#endif

DelimiterMasks::Fill fillFor(MaskMethod method, std::size_t delimiterCount) {
#if defined(GEOTALLY_X86)
  switch (method) {
    case MaskMethod::avx2:
      return kAvx2Fills[delimiterCount];
    case MaskMethod::sse2:
      return kSse2Fills[delimiterCount];
    case MaskMethod::portable:
      break;
  }
#else
  (void)method;
  (void)delimiterCount;
#endif
  return portableFill;
}

}  // namespace

bool runsOn(MaskMethod method) {
#if defined(GEOTALLY_X86)
  switch (method) {
    case MaskMethod::avx2:
      return __builtin_cpu_supports("avx2");
    case MaskMethod::sse2:
      return __builtin_cpu_supports("sse2");
    case MaskMethod::portable:
      return true;
  }
  return false;
#else
  return method == MaskMethod::portable;
#endif
}

MaskMethod fastestMaskMethod() {
  static const MaskMethod fastest = runsOn(MaskMethod::avx2)   ? MaskMethod::avx2
                                    : runsOn(MaskMethod::sse2) ? MaskMethod::sse2
                                                               : MaskMethod::portable;
  return fastest;
}

DelimiterMasks::DelimiterMasks(std::string_view text, std::string_view delimiters,
                               MaskMethod method)
    : begin_(text.data()),
      end_(text.data() + text.size()),
      chunk_(text.data()),
      delimiterCount_(std::min(delimiters.size(), kMaxDelimiters)) {
  assert(delimiters.size() <= kMaxDelimiters && delimiters.find('\n') == std::string_view::npos);
  assert(std::ranges::all_of(delimiters,
                             [&](char c) { return std::ranges::count(delimiters, c) == 1; }));
  fill_ = fillFor(runsOn(method) ? method : MaskMethod::portable, delimiterCount_);
  std::copy_n(delimiters.begin(), delimiterCount_, delimiters_.begin());
  fillChunk(begin_);
  window_ = {begin_, masks_.data()};
}

void DelimiterMasks::fillChunk(const char* start) {
  chunk_ = start;
  fill_(start, std::min(kChunkBytes, static_cast<std::size_t>(end_ - start)), delimiters_.data(),
        delimiterCount_, masks_.data());
}

}  // namespace geotally
