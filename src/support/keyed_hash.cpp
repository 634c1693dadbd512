#include "support/keyed_hash.h"

#include <sys/random.h>

#include <chrono>

namespace geotally {

KeyedHash KeyedHash::random() {
  Secret secret{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(secret.data());
  while (got < sizeof secret) {
    const ssize_t n = ::getrandom(bytes + got, sizeof secret - got, GRND_NONBLOCK);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof secret) {
    // No random source yet (very early at boot): the clock and where this
    // code and its stack lie still differ from run to run.
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    secret[0] ^= now;
    secret[1] ^= reinterpret_cast<std::uintptr_t>(&secret);
    secret[2] ^= reinterpret_cast<std::uintptr_t>(&KeyedHash::random);
    secret[3] ^= now * 0x9e3779b97f4a7c15;
  }
  // A zero word would make its multiplication lose the input.
  for (std::uint64_t& word : secret) word |= 1;
  return KeyedHash(secret);
}

}  // namespace geotally
