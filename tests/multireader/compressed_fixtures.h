#pragma once

#include <string>
#include <string_view>

#include "multireader/compression.h"

namespace geotally::testing {

// `text` as one zstd frame (with its checksum, as the zstd program writes
// it), one xz stream (CRC-64 checks) or one bzip2 stream, made by the
// formats' own libraries.
std::string zstdFrame(std::string_view text);
std::string xzStream(std::string_view text);
std::string bzip2Stream(std::string_view text);

// One frame or stream of `text` in `compression`, which is not none; gzip
// gives one member.
std::string compressed(Compression compression, std::string_view text);

// The suffix that names `compression` in a path: ".gz", ".zst", ...
std::string_view suffixOf(Compression compression);

}  // namespace geotally::testing
