#pragma once

#include <string_view>

namespace geotally {

// How a log file is compressed, told by its name alone.
enum class Compression { none, gzip, zstd, xz, bzip2 };

// The compression that a path's last suffix names, compared byte for byte:
// ".gz", ".zst", ".xz" or ".bz2"; "access.log.GZ", "access.log.gzip" and
// "access.log.zstd" are plain text.
Compression compressionOf(std::string_view path);

// Whether a path names a compressed log.
inline bool isCompressedPath(std::string_view path) {
  return compressionOf(path) != Compression::none;
}

}  // namespace geotally
