#include "multireader/compressed_fixtures.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <stdexcept>

#include "testing/gzip_fixtures.h"

namespace geotally::testing {

std::string zstdFrame(std::string_view text) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context, frame.data(), frame.size(), text.data(), text.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2 failed");
  frame.resize(size);
  return frame;
}

std::string xzStream(std::string_view text) {
  std::string stream(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t size = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<std::uint8_t*>(stream.data()), &size,
                              stream.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode failed");
  }
  stream.resize(size);
  return stream;
}

std::string bzip2Stream(std::string_view text) {
  std::string stream(text.size() + text.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(stream.size());
  if (BZ2_bzBuffToBuffCompress(stream.data(), &size, const_cast<char*>(text.data()),
                               static_cast<unsigned>(text.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
  }
  stream.resize(size);
  return stream;
}

std::string compressed(Compression compression, std::string_view text) {
  switch (compression) {
    case Compression::gzip:
      return gzipMember(text);
    case Compression::zstd:
      return zstdFrame(text);
    case Compression::xz:
      return xzStream(text);
    case Compression::bzip2:
      return bzip2Stream(text);
    case Compression::none:
      break;
  }
  throw std::invalid_argument("no compression");
}

std::string_view suffixOf(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return ".gz";
    case Compression::zstd:
      return ".zst";
    case Compression::xz:
      return ".xz";
    case Compression::bzip2:
      return ".bz2";
    case Compression::none:
      break;
  }
  return "";
}

}  // namespace geotally::testing
