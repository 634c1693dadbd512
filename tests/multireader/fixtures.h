#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/byte_stream.h"
#include "testing/gzip_fixtures.h"
#include "testing/temp_dir.h"

namespace geotally::testing {

// Several log-like lines, `lineCount` of them, different for every seed.
std::string sampleLines(int lineCount, unsigned seed);

// Everything a stream gives until its end or its first failure.
struct StreamContent {
  std::string text;
  ReadStatus last = ReadStatus::ok;
  std::string error;  // the failure's message
  // A read gave no bytes yet said more may follow: a stream must not.
  bool emptyRead = false;
};
StreamContent readToEnd(ByteStream& stream, std::size_t bufferSize);
// The same taken as the pipeline takes a stream that lends: lent pieces of up
// to pieceSize, each used (copied) first and then read again where it was
// cut under its use; then, where nothing more is lent, read to the end.
StreamContent lendToEnd(ByteStream& stream, std::size_t pieceSize);

// The number of descriptors this process has open.
int openDescriptorCount();
// The read offset of the descriptor this process has open on `path`, or -1.
long long fileOffsetOf(const std::string& path);
// Closes, behind its owner's back, the descriptor open on `path`.
void closeDescriptorOf(const std::string& path);

}  // namespace geotally::testing
