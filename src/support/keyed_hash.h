#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace geotally {

// A fast hash of short keys under a secret chosen at random for each
// instance. Inputs built to collide under one secret scatter under another,
// so a hash table placing keys with it cannot be driven into long probe
// chains by input crafted in advance.
class KeyedHash {
 public:
  using Secret = std::array<std::uint64_t, 4>;

  // A fresh secret from the system's random source.
  static KeyedHash random();
  explicit KeyedHash(const Secret& secret) : secret_(secret) {}

  const Secret& secret() const { return secret_; }

  // Three words, the last one typically a small tag.
  std::uint64_t words(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
    return mix(mix(a ^ secret_[0], b ^ secret_[1]) ^ c ^ secret_[2], secret_[3]);
  }

  // Text of any length, eight bytes at a time.
  std::uint64_t text(std::string_view bytes) const {
    std::uint64_t hash = secret_[0] ^ bytes.size();
    std::size_t offset = 0;
    for (; offset + 8 <= bytes.size(); offset += 8) {
      hash = mix(hash ^ load(bytes.data() + offset), secret_[1]);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + offset, bytes.size() - offset);
    return mix(mix(hash ^ tail ^ secret_[2], secret_[3]), secret_[1]);
  }

 private:
  static std::uint64_t load(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // Multiplies into 128 bits and folds the halves: every input bit reaches
  // every output bit.
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  Secret secret_;
};

}  // namespace geotally
