#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "support/byte_stream.h"

namespace geotally {

class MappedWindow;

struct MappingLimits {
  // Files smaller than this when opened are read with read(2): mapping one
  // costs as much as copying it, and an empty one (as /proc's files are)
  // may still give bytes when read.
  std::size_t fromBytes = 1 << 20;
  // Bytes mapped at a time, from a multiple of this size. The mapped pages
  // count in the process's memory while any batch lent from them is being
  // parsed, so a few windows are what the file costs in memory: with
  // windows of 4 MiB a batch that one worker is slow to finish kept a whole
  // window, and the narrow benchmark log's peak grew by 14 MiB on a loaded
  // machine. 2 MiB is also the size of the page cache's large pages, which
  // a window so placed maps with one fault and one entry each.
  std::size_t windowBytes = 2 << 20;
  // Mapping pays where the page cache holds the file in large pages, which
  // a window maps with one fault. Held in small ones, a fault maps 64 KiB,
  // and the faults and the unmapping cost more than the copy they spare
  // (the Traefik benchmark log, written in small pieces: 10% more CPU than
  // reading it). The reading thread first touches the end of each block it
  // lends, so its own faults tell which: one a window in large pages, six
  // or seven in small ones. A file that took it more than
  // mostFaultsPerWindow a window over the windows after the first
  // judgeAfterWindows is read from there on; 0 windows: never judged.
  std::size_t judgeAfterWindows = 16;
  std::size_t mostFaultsPerWindow = 3;
};

// A plain log file read where it lies: its bytes are lent out of a window
// mapped into memory, one window at a time, each mapped only as far as the
// file then reaches (its size is asked before each window), and unmapped
// once every lent piece of it is let go. It also reads with pread(2) from
// where lending stands, for lines that must be copied. What a read gives
// follows the file as read(2) would: an append is read on, a cut ends the
// file where it now ends.
//
// A file cut under lent bytes does not kill the process (see FaultGuard):
// the region's intact() then says they must be read again.
class MappedFile {
 public:
  // For a regular file of at least limits.fromBytes; nullptr otherwise, or
  // when the size cannot be asked (read the file then). fd and path must
  // outlive the reader and everything it lends.
  static std::unique_ptr<MappedFile> open(int fd, const std::string& path, MappingLimits limits);

  // Up to maxBytes from where reading stands, to the end of its window at
  // most; nothing, with sourceEnded, at the file's end; nothing at all once
  // mapping has failed, where Read goes on instead.
  LentBytes lend(std::size_t maxBytes);
  void take(std::size_t count) { position_ += count; }
  // Reads with pread(2) from where reading stands, as a read(2) would.
  // Fails with "read PATH: system text".
  ReadResult Read(std::span<char> buffer);

  MappedFile(int fd, const std::string& path, MappingLimits limits)
      : fd_(fd), path_(path), limits_(limits) {}

 private:
  // Maps the window that position_ lies in, as far as the file reaches;
  // false when it cannot or should not, and lending stops for good.
  bool mapWindow(std::uint64_t fileSize);
  bool mapsInSmallPages();
  // limits_.windowBytes in whole pages.
  std::uint64_t windowBytes() const;

  const int fd_;
  const std::string& path_;
  const MappingLimits limits_;
  std::uint64_t position_ = 0;  // the next byte to lend or read
  std::shared_ptr<MappedWindow> window_;
  bool mapping_ = true;
  std::size_t windowsMapped_ = 0;
  long faultsBefore_ = 0;  // the reading thread's, before the windows judged
};

}  // namespace geotally
