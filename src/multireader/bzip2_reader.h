#pragma once

#include <memory>

#include "multireader/decoder.h"
#include "multireader/file_reader.h"

namespace geotally {

// The decoded text of a bzip2 file: streams joined end to end (as pbzip2 and
// appending make them) read as one text, each block's and stream's CRC
// checked. Read failures, beside those of every StreamDecoder: "bzip2:
// invalid header" (not bzip2 data, bytes after the last stream among them)
// and "bzip2: corrupt compressed data" (a CRC that does not match among
// them). The file must outlive the reader.
std::unique_ptr<Decoder> newBzip2Reader(FileReader& file);

}  // namespace geotally
