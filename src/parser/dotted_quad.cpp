#include "parser/dotted_quad.h"

#include <array>
#include <cstddef>
#include <optional>

#include "geodb/address.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GEOTALLY_BYTE_SHUFFLES 1
#endif

namespace geotally {
namespace {

constexpr std::size_t kShortest = 7;  // "0.0.0.0"
constexpr std::size_t kLongest = 15;  // "255.255.255.255"

#if defined(GEOTALLY_BYTE_SHUFFLES)

// One of the 81 ways to lay out a dotted quad, by the lengths of its four
// numbers: where each number's digits go, so that number i lies in bytes
// 4i to 4i + 2 of a vector, hundreds, tens and units, zeros where it has
// fewer digits; and the least each may be, 10 or 100 for one of two or
// three digits, for a leading zero makes it less.
struct Layout {
  alignas(16) std::uint8_t shuffle[16];
  alignas(16) std::int32_t least[4];
};

struct Layouts {
  // By the bits of a text's dots and of its end (see layoutKey): 0 where no
  // dotted quad has them, else the layout's place plus one.
  std::array<std::uint8_t, 1 << (kLongest + 1)> index;
  std::array<Layout, 81> layouts;
};

constexpr Layouts makeLayouts() {
  Layouts made{};
  for (unsigned code = 0; code < 81; ++code) {
    const unsigned lengths[4] = {code % 3 + 1, code / 3 % 3 + 1, code / 9 % 3 + 1, code / 27 + 1};
    Layout& layout = made.layouts[code];
    unsigned start = 0;
    unsigned key = 0;
    for (unsigned number = 0; number < 4; ++number) {
      const unsigned length = lengths[number];
      for (unsigned k = 0; k < 4; ++k) layout.shuffle[4 * number + k] = 0x80;  // a zero
      for (unsigned k = 0; k < length; ++k) {
        layout.shuffle[4 * number + 3 - length + k] = static_cast<std::uint8_t>(start + k);
      }
      layout.least[number] = length == 1 ? 0 : length == 2 ? 10 : 100;
      start += length;
      key |= 1u << start;  // the dot after the number, or the end
      ++start;
    }
    made.index[key] = static_cast<std::uint8_t>(code + 1);
  }
  return made;
}

constexpr Layouts kLayouts = makeLayouts();

[[gnu::target("ssse3")]] std::uint64_t readWithShuffles(std::size_t size, std::uint64_t low,
                                                        std::uint64_t high) {
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const unsigned inText = (1u << size) - 1;
  const auto digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
  const auto dots =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
  if (((digits | dots) & inText) != inText) return kNoDottedQuad;
  const unsigned found = kLayouts.index[(dots & inText) | 1u << size];
  if (found == 0) return kNoDottedQuad;
  const Layout& layout = kLayouts.layouts[found - 1];
  const __m128i placed =
      _mm_shuffle_epi8(values, _mm_load_si128(reinterpret_cast<const __m128i*>(layout.shuffle)));
  // Hundreds times 100 plus tens times 10, and units, in 16 bits each; then
  // the two added in 32.
  const __m128i pairs = _mm_maddubs_epi16(placed, _mm_set1_epi32(0x00010a64));
  const __m128i numbers = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  const __m128i least = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.least));
  const __m128i wrong =
      _mm_or_si128(_mm_cmpgt_epi32(numbers, _mm_set1_epi32(255)), _mm_cmplt_epi32(numbers, least));
  if (_mm_movemask_epi8(wrong) != 0) return kNoDottedQuad;
  // The first number is the address's high byte.
  const __m128i packed = _mm_shuffle_epi8(
      numbers, _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
}

bool haveShuffles() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

#endif

}  // namespace

std::uint64_t readDottedQuad(std::string_view text, std::uint64_t low, std::uint64_t high) {
  if (text.size() < kShortest || text.size() > kLongest) return kNoDottedQuad;
#if defined(GEOTALLY_BYTE_SHUFFLES)
  static const bool shuffles = haveShuffles();
  if (shuffles) return readWithShuffles(text.size(), low, high);
#else
  (void)low;
  (void)high;
#endif
  const std::optional<std::uint32_t> address = parseIpv4(text);
  return address ? *address : kNoDottedQuad;
}

}  // namespace geotally
