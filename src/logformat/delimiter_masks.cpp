#include "logformat/delimiter_masks.h"

#include <algorithm>
#include <cstring>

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
// padded to a whole window. Inlined into each method's fill, so that the
// window's compares are compiled for that method.
template <void (*Window)(const char*, const char*, std::size_t, std::uint64_t*)>
inline void fillWindows(const char* bytes, std::size_t size, const char* delimiters,
                        std::size_t delimiterCount, std::uint64_t* masks) {
  std::size_t done = 0;
  for (; size - done >= kWindow; done += kWindow, masks += kSlots) {
    Window(bytes + done, delimiters, delimiterCount, masks);
  }
  if (done == size) return;
  char padded[kWindow] = {};
  std::memcpy(padded, bytes + done, size - done);
  Window(padded, delimiters, delimiterCount, masks);
  clearPast(size - done, delimiterCount, masks);
}

std::uint64_t portableEqual(const char* bytes, char wanted) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kWindow; ++i) {
    bits |= static_cast<std::uint64_t>(bytes[i] == wanted) << i;
  }
  return bits;
}

void portableWindow(const char* bytes, const char* delimiters, std::size_t delimiterCount,
                    std::uint64_t* masks) {
  const std::uint64_t newlines = portableEqual(bytes, '\n');
  for (std::size_t slot = 0; slot < delimiterCount; ++slot) {
    masks[slot] = portableEqual(bytes, delimiters[slot]) | newlines;
  }
  masks[delimiterCount] = newlines;
}

void portableFill(const char* bytes, std::size_t size, const char* delimiters,
                  std::size_t delimiterCount, std::uint64_t* masks) {
  fillWindows<portableWindow>(bytes, size, delimiters, delimiterCount, masks);
}

#if defined(GEOTALLY_X86)

// The compares are written out per method, not shared through a template or
// a lambda: intrinsics inline only into code compiled for their instructions.
__attribute__((target("sse2"))) inline std::uint64_t sse2Equal(const __m128i* quarters,
                                                               char wanted) {
  const __m128i repeated = _mm_set1_epi8(wanted);
  std::uint64_t bits = 0;
  for (int q = 0; q < 4; ++q) {
    const auto quarter =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(quarters[q], repeated)));
    bits |= static_cast<std::uint64_t>(quarter) << (16 * q);
  }
  return bits;
}

__attribute__((target("sse2"))) void sse2Window(const char* bytes, const char* delimiters,
                                                std::size_t delimiterCount, std::uint64_t* masks) {
  __m128i quarters[4];
  for (int q = 0; q < 4; ++q) {
    quarters[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
  }
  const std::uint64_t newlines = sse2Equal(quarters, '\n');
  for (std::size_t slot = 0; slot < delimiterCount; ++slot) {
    masks[slot] = sse2Equal(quarters, delimiters[slot]) | newlines;
  }
  masks[delimiterCount] = newlines;
}

__attribute__((target("sse2"))) void sse2Fill(const char* bytes, std::size_t size,
                                              const char* delimiters, std::size_t delimiterCount,
                                              std::uint64_t* masks) {
  fillWindows<sse2Window>(bytes, size, delimiters, delimiterCount, masks);
}

__attribute__((target("avx2"))) inline std::uint64_t avx2Equal(__m256i low, __m256i high,
                                                               char wanted) {
  const __m256i repeated = _mm256_set1_epi8(wanted);
  const auto lowBits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, repeated)));
  const auto highBits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, repeated)));
  return static_cast<std::uint64_t>(highBits) << 32 | lowBits;
}

__attribute__((target("avx2"))) void avx2Window(const char* bytes, const char* delimiters,
                                                std::size_t delimiterCount, std::uint64_t* masks) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const std::uint64_t newlines = avx2Equal(low, high, '\n');
  for (std::size_t slot = 0; slot < delimiterCount; ++slot) {
    masks[slot] = avx2Equal(low, high, delimiters[slot]) | newlines;
  }
  masks[delimiterCount] = newlines;
}

__attribute__((target("avx2"))) void avx2Fill(const char* bytes, std::size_t size,
                                              const char* delimiters, std::size_t delimiterCount,
                                              std::uint64_t* masks) {
  fillWindows<avx2Window>(bytes, size, delimiters, delimiterCount, masks);
}

#endif

DelimiterMasks::Fill fillFor(MaskMethod method) {
#if defined(GEOTALLY_X86)
  switch (method) {
    case MaskMethod::avx2:
      return avx2Fill;
    case MaskMethod::sse2:
      return sse2Fill;
    case MaskMethod::portable:
      break;
  }
#else
  (void)method;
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
      fill_(fillFor(runsOn(method) ? method : MaskMethod::portable)),
      delimiterCount_(std::min(delimiters.size(), kMaxDelimiters)) {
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
