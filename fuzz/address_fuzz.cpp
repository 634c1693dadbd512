// Addresses: arbitrary text through parseIpv4, parseIpv6 and classifyAddress,
// against the C library's inet_pton. Their rules agree on every text: the
// C library also refuses leading zeros in dotted quads, more than four hex
// digits in a group, a "::" that stands for no group and zones. Where they
// part is by design, and checked as such:
// - inet_pton reads a C string, so it stops at a zero byte; our parsers
//   refuse any text that holds one;
// - classifyAddress picks one syntax by the first '.', ':' or '%', and maps
//   IPv4-mapped, 6to4 and Teredo addresses to the IPv4 table, which
//   inet_pton has no notion of; the mapping is recomputed here from the
//   address bytes.

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "geodb/address.h"

namespace {

using geotally::AddressFamily;
using geotally::AddressNumber;
using geotally::Uint128;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: '%.*s'\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

std::optional<std::uint32_t> systemIpv4(const std::string& text) {
  std::array<std::uint8_t, 4> bytes;
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::optional<std::array<std::uint8_t, 16>> systemIpv6(const std::string& text) {
  std::array<std::uint8_t, 16> bytes;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::uint32_t number32(const std::array<std::uint8_t, 16>& bytes, std::size_t from) {
  return std::uint32_t{bytes[from]} << 24 | std::uint32_t{bytes[from + 1]} << 16 |
         std::uint32_t{bytes[from + 2]} << 8 | bytes[from + 3];
}

Uint128 number128(const std::array<std::uint8_t, 16>& bytes) {
  Uint128 value = 0;
  for (std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// Which table the address of these bytes is looked up in, and under what.
AddressNumber expectedClass(const std::array<std::uint8_t, 16>& b) {
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (std::size_t i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return {AddressFamily::ipv4, number32(b, 12)};
  if (b[0] == 0x20 && b[1] == 0x02) return {AddressFamily::ipv4, number32(b, 2)};
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    return {AddressFamily::ipv4, ~number32(b, 12)};
  }
  return {AddressFamily::ipv6, number128(b)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint32_t> ipv4 = geotally::parseIpv4(text);
  const std::optional<Uint128> ipv6 = geotally::parseIpv6(text);
  const std::optional<AddressNumber> classified = geotally::classifyAddress(text);

  if (text.find('\0') != std::string_view::npos) {
    if (ipv4 || ipv6 || classified) fail("a text with a zero byte was read", text);
    return 0;
  }

  const std::string cText(text);
  const std::optional<std::uint32_t> expected4 = systemIpv4(cText);
  if (ipv4 != expected4) fail("parseIpv4 differs from inet_pton", text);

  const std::optional<std::array<std::uint8_t, 16>> bytes6 = systemIpv6(cText);
  const std::optional<Uint128> expected6 =
      bytes6 ? std::optional<Uint128>(number128(*bytes6)) : std::nullopt;
  if (ipv6 != expected6) fail("parseIpv6 differs from inet_pton", text);

  // parseUsualIpv6 reads exactly the texts that formatIpv6 writes.
  std::optional<Uint128> usual;
  if (ipv6) {
    char written[geotally::kMaxAddressText];
    if (std::string_view(written, geotally::formatIpv6(*ipv6, written)) == text) usual = ipv6;
  }
  if (geotally::parseUsualIpv6(text) != usual) fail("parseUsualIpv6 differs", text);

  std::optional<AddressNumber> expectedClassified;
  const std::size_t separator = text.find_first_of(".:%");
  if (separator != std::string_view::npos && text[separator] == '.' && expected4) {
    expectedClassified = AddressNumber{AddressFamily::ipv4, *expected4};
  } else if (separator != std::string_view::npos && text[separator] == ':' && bytes6) {
    expectedClassified = expectedClass(*bytes6);
  }
  if (classified != expectedClassified) fail("classifyAddress differs", text);
  // The choice of syntax by the first separator never turns away a text
  // that either syntax reads.
  if (classified.has_value() != (expected4 || expected6))
    fail("a readable address was refused", text);
  return 0;
}
