#pragma once

#include "multireader/compressed_input.h"
#include "multireader/file_reader.h"
#include "support/error.h"

namespace geotally {

// Reads one gzip member header (RFC 1952) up to the first byte of its
// compressed data: the ten fixed bytes and the extra field, name, comment and
// header checksum that its flags announce. Fails with "EOF" when no byte is
// left, "unexpected EOF" when the header is cut short, "gzip: invalid header"
// for a wrong magic number or method, a header checksum that does not match
// or a name or comment longer than 511 bytes, or a read error.
Status readMemberHeader(CompressedInput& input, FillSize fillSize);

// Reads and checks the first member header of a file just opened, with the
// failures of readMemberHeader; no byte of the compressed data is taken.
// Gives the number of bytes from the file's offset to the compressed data,
// which the decoder is to skip: the header's length when the offset has
// stayed at the start, else 0.
Result<std::size_t> readFirstMemberHeader(FileReader& file);

}  // namespace geotally
