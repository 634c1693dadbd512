#include "multireader/compression.h"

namespace geotally {

Compression compressionOf(std::string_view path) {
  if (path.ends_with(".gz")) return Compression::gzip;
  if (path.ends_with(".zst")) return Compression::zstd;
  if (path.ends_with(".xz")) return Compression::xz;
  if (path.ends_with(".bz2")) return Compression::bzip2;
  return Compression::none;
}

}  // namespace geotally
