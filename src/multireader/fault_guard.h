#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace geotally {

// Keeps a file mapped into memory from killing the process when the file is
// cut short under it. A read of a mapped page past the file's end raises
// SIGBUS, as does a page the disk fails to give (EIO). For a fault inside a
// guarded mapping, the handler puts zero pages over the rest of the mapping
// and sets the mapping's cut flag, and the faulting read goes on and reads
// zeros; whoever used the bytes checks the flag afterwards and reads them
// again with read(2), which gives the file's end or the disk's error as a
// value. Any other SIGBUS is handled as it was before the handler came.
//
// The handler is installed once, with the first mapping guarded.
class FaultGuard {
 public:
  // Guards [begin, begin + length), a mapping of whole pages that `cut`
  // outlives; nullopt when the table of guarded mappings is full, in which
  // case the mapping must not be read (read the file instead).
  static std::optional<FaultGuard> guard(char* begin, std::size_t length, std::atomic<bool>& cut);

  FaultGuard(FaultGuard&& other) noexcept : slot_(other.slot_) { other.slot_ = kNone; }
  FaultGuard& operator=(FaultGuard&&) = delete;
  FaultGuard(const FaultGuard&) = delete;
  // Unguards the mapping, which must still be mapped: unmap it after.
  ~FaultGuard();

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  explicit FaultGuard(std::size_t slot) : slot_(slot) {}

  std::size_t slot_;
};

}  // namespace geotally
