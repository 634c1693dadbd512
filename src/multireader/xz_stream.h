#pragma once

#include <lzma.h>

namespace geotally {

// An lzma_stream that ends its decoder, and frees what the decoder holds,
// when it goes.
struct XzStream {
  XzStream() = default;
  XzStream(const XzStream&) = delete;
  XzStream& operator=(const XzStream&) = delete;
  ~XzStream() { lzma_end(&stream); }

  lzma_stream stream = LZMA_STREAM_INIT;
};

}  // namespace geotally
