/*
 * Builds gzip members from three pieces: a header with the chosen optional fields, the deflated
 * body, and a trailer computed from the uncompressed text. gzipMember joins them, and each piece
 * can also be had alone.
 */
#include "testing/gzip_fixtures.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <memory>
#include <stdexcept>

namespace geotally::testing {

std::string deflateRaw(std::string_view text) {
  auto stream = std::make_unique<isal_zstream>();
  isal_deflate_init(stream.get());
  // The whole text is handed over at once, so the input is marked as ending from the start; the
  // loop below relies on this to reach ZSTATE_END.
  stream->end_of_stream = 1;
  stream->flush = NO_FLUSH;
  stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  stream->avail_in = static_cast<std::uint32_t>(text.size());
  std::string out;
  constexpr std::size_t kPiece = 64 * 1024;
  do {
    std::size_t used = out.size();
    // Room for a full piece, cut afterwards to what was written: with 65000 of 65536 bytes left
    // over, 536 stay. next_out is set on each pass because resize may move the buffer.
    out.resize(used + kPiece);
    stream->next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    stream->avail_out = kPiece;
    if (isal_deflate(stream.get()) != COMP_OK) throw std::runtime_error("isal_deflate failed");
    out.resize(used + kPiece - stream->avail_out);
  } while (stream->internal_state.state != ZSTATE_END);
  return out;
}

std::uint32_t crc32Of(std::string_view bytes) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

// Lowest byte first: 0x0102 in two bytes becomes 02 01.
void appendLittleEndian(std::string& out, std::uint32_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

}  // namespace

std::string gzipHeader(const HeaderFields& fields) {
  std::uint8_t flags = 0;
  if (fields.headerCrc) flags |= 0x02;
  if (fields.extra) flags |= 0x04;
  if (fields.name) flags |= 0x08;
  if (fields.comment) flags |= 0x10;
  std::string header = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, '\x03'};
  if (fields.extra) {
    appendLittleEndian(header, static_cast<std::uint32_t>(fields.extra->size()), 2);
    header += *fields.extra;
  }
  if (fields.name) header += *fields.name + '\0';
  if (fields.comment) header += *fields.comment + '\0';
  // Must come last, since it covers all the header bytes before it.
  if (fields.headerCrc) appendLittleEndian(header, crc32Of(header) & 0xffff, 2);
  return header;
}

std::string gzipTrailer(std::string_view text) {
  std::string trailer;
  appendLittleEndian(trailer, crc32Of(text), 4);
  appendLittleEndian(trailer, static_cast<std::uint32_t>(text.size()), 4);
  return trailer;
}

std::string gzipMember(std::string_view text, const HeaderFields& fields) {
  return gzipHeader(fields) + deflateRaw(text) + gzipTrailer(text);
}

}  // namespace geotally::testing
