#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace geotally::testing {

// Raw deflate data (no wrapper) of `text`, as a compressor makes it.
std::string deflateRaw(std::string_view text);

std::uint32_t crc32Of(std::string_view bytes);

struct HeaderFields {
  std::optional<std::string> extra = std::nullopt;  // FEXTRA, without its length
  std::optional<std::string> name = std::nullopt;   // FNAME, without its zero byte
  std::optional<std::string> comment = std::nullopt;
  bool headerCrc = false;  // FHCRC
};

// A member header with the fields given, and a whole member around `text`.
std::string gzipHeader(const HeaderFields& fields = {});
std::string gzipMember(std::string_view text, const HeaderFields& fields = {});
// The 8-byte trailer: CRC-32 and length of `text`.
std::string gzipTrailer(std::string_view text);

}  // namespace geotally::testing
