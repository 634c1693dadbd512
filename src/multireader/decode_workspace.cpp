#include "multireader/decode_workspace.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>

#include "multireader/compressed_input.h"
#include "multireader/xz_stream.h"
#include "support/system_error.h"

namespace geotally {

namespace {

// The largest window a .zst frame may ask for: 128 MiB, what zstd's own
// streaming decoder accepts unless told otherwise, and more than any level
// below --ultra -22 uses. A frame asking for more (--long=31) is refused
// rather than given 2 GiB.
constexpr int kZstdMaxWindowLog = 27;

void freeZstd(ZSTD_DCtx* context) { ZSTD_freeDCtx(context); }

}  // namespace

DecodeWorkspace::DecodeWorkspace(std::size_t chunkSize)
    : chunkSize_(std::max<std::size_t>(chunkSize, 1)), zstd_(nullptr, freeZstd) {}

DecodeWorkspace::~DecodeWorkspace() = default;

inflate_state& DecodeWorkspace::inflater() {
  if (!inflater_) {
    // Zeroed once here; later members and files only reset it.
    inflater_ = std::make_unique<inflate_state>();
    isal_inflate_init(inflater_.get());
  }
  return *inflater_;
}

Result<ZSTD_DCtx*> DecodeWorkspace::zstd() {
  if (!zstd_) {
    zstd_.reset(ZSTD_createDCtx());
    if (!zstd_) return std::unexpected(outOfMemoryError());
    ZSTD_DCtx_setParameter(zstd_.get(), ZSTD_d_windowLogMax, kZstdMaxWindowLog);
  } else {
    // The parameters stay; only the frame under way, if any, is dropped.
    ZSTD_DCtx_reset(zstd_.get(), ZSTD_reset_session_only);
  }
  return zstd_.get();
}

XzStream& DecodeWorkspace::xz() {
  if (!xz_) xz_ = std::make_unique<XzStream>();
  return *xz_;
}

std::span<std::uint8_t> DecodeWorkspace::inputStorage() {
  const std::size_t size = CompressedInput::kMaxUnread + chunkSize_;
  if (!input_) input_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  return {input_.get(), size};
}

}  // namespace geotally
