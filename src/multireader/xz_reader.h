#pragma once

#include <cstdint>
#include <memory>

#include "multireader/decoder.h"
#include "multireader/file_reader.h"

namespace geotally {

// The most memory that decoding one .xz file may take: enough for every
// preset of xz, -9e included (a 64 MiB dictionary).
inline constexpr std::uint64_t kXzMemoryLimit = 128ull << 20;

// The decoded text of an xz file: streams joined end to end, with or without
// stream padding, read as one text, each block's check verified. Read
// failures, beside those of every StreamDecoder: "xz: invalid header" (not
// xz data), "xz: corrupt compressed data" (a check that does not match among
// them, and bytes after the last stream), "xz: unsupported options" and "xz:
// needs more than 128 MiB of memory". The file must outlive the reader.
std::unique_ptr<Decoder> newXzReader(FileReader& file);

}  // namespace geotally
