#include "tally/tally_format.h"

#include <isa-l/crc.h>

namespace geotally {

std::uint32_t crc32c(std::string_view bytes) {
  Crc32c crc;
  crc.add(bytes);
  return crc.value();
}

void Crc32c::add(std::string_view bytes) {
  // ISA-L's function takes and gives the register without the final
  // inversion: seeded with all ones and inverted, it is the standard CRC.
  // Its length is an int: feed very long inputs in pieces.
  constexpr std::size_t piece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    state_ = crc32_iscsi(reinterpret_cast<unsigned char*>(const_cast<char*>(part.data())),
                         static_cast<int>(part.size()), state_);
  }
}

void putFixed(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::uint64_t getFixed(const char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

void putVarint(std::string& out, Uint128 value) {
  // Gathered first and appended at once: a push_back per byte costs a
  // check of the room each time.
  char bytes[19];
  std::size_t size = 0;
  while (value >= 0x80) {
    bytes[size++] = static_cast<char>(0x80 | (value & 0x7f));
    value >>= 7;
  }
  bytes[size++] = static_cast<char>(value);
  out.append(bytes, size);
}

bool getVarintByBytes(std::string_view bytes, std::size_t& at, Uint128& value, unsigned limitBits) {
  // Up to 63 bits in a 64-bit word, which is faster; the rest, if any, as
  // 128 bits.
  std::uint64_t low = 0;
  std::size_t next = at;
  for (unsigned shift = 0; shift < 63 && next < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[next++]);
    if ((byte & 0x80) != 0) {
      low |= std::uint64_t{byte & 0x7fu} << shift;
      continue;
    }
    if (byte == 0 && shift > 0) return false;
    const Uint128 whole = low | Uint128{byte} << shift;
    if (limitBits < 128 && whole >> limitBits != 0) return false;
    value = whole;
    at = next;
    return true;
  }
  Uint128 result = 0;
  for (unsigned shift = 0; at < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    const Uint128 part = byte & 0x7f;
    if (shift >= limitBits || (shift > 0 && part >> (limitBits - shift) != 0)) return false;
    result |= part << shift;
    if ((byte & 0x80) == 0) {
      // A last byte of zero after others is a longer form of a shorter value.
      if (byte == 0 && shift > 0) return false;
      value = result;
      return true;
    }
  }
  return false;
}

}  // namespace geotally
