#pragma once

#include <memory>

#include "multireader/decoder.h"
#include "multireader/file_reader.h"

namespace geotally {

// The decoded text of a zstd file: frames joined end to end read as one
// text, skippable frames give nothing, a frame's checksum is checked where
// it has one. Read failures, beside those of every StreamDecoder: "zstd:
// invalid header" (not a zstd frame, bytes after the last frame among them),
// "zstd: invalid checksum", "zstd: window larger than 128 MiB" and "zstd:
// corrupt compressed data". The file must outlive the reader.
std::unique_ptr<Decoder> newZstdReader(FileReader& file);

}  // namespace geotally
