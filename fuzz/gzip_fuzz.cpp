// Gzip: arbitrary file bytes through GzipReader and through zlib's gzip
// decoding of every member. Both must give the same text, or both fail; when
// both fail, the text given before the failure must agree as far as the
// shorter one goes. Our reader must also give exactly the same text and
// outcome when its checksums are left to checkText. The input's size picks the read(2) chunk size
// and the size of the caller's buffer, so that member ends fall everywhere.
//
// Headers that the two read differently by design are left out: zlib
// refuses the reserved flag bits, which we ignore, and we refuse a name or
// comment of 512 bytes or more, which zlib reads on.

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "memory_file.h"
#include "multireader/file_reader.h"
#include "multireader/gzip_reader.h"

namespace {

using namespace fuzzing;

// Who computes the members' checksums: Read, or checkText after each Read,
// as a reader of text decoded ahead does.
enum class Checksums { inRead, apart };

Decoded decodeOurs(std::size_t chunkSize, std::size_t bufferSize, Checksums checksums) {
  Decoded decoded;
  geotally::Result<geotally::FileReader> file = geotally::FileReader::open(inputFile().path());
  if (!file) fail("cannot open the memory file");
  auto reader = geotally::GzipReader::open(*file, chunkSize);
  if (!reader) return decoded;
  if (checksums == Checksums::apart) (*reader)->checkTextApart();
  std::string buffer(bufferSize, '\0');
  while (decoded.text.size() < kMaxText) {
    geotally::ReadResult result = (*reader)->Read(buffer);
    if (checksums == Checksums::apart) {
      geotally::TextCheck check =
          (*reader)->checkText(std::string_view(buffer).substr(0, result.count));
      if (!check.failure && result.status != geotally::ReadStatus::ok) {
        check.failure = (*reader)->checkText({}).failure;
      }
      if (check.failure) result = {check.good, geotally::ReadStatus::failed, check.failure};
    }
    decoded.text.append(buffer, 0, result.count);
    if (result.status == geotally::ReadStatus::failed) {
      if ((*reader)->Close()) fail("Close succeeds after a failed read");
      return decoded;
    }
    if (result.status == geotally::ReadStatus::end) {
      if (!(*reader)->Close()) fail("Close fails after a complete read");
      decoded.ok = true;
      return decoded;
    }
    if (result.count == 0) fail("Read gives nothing and neither ends nor fails");
  }
  return decoded;
}

// Whether the member header at `at` is one that zlib and we read
// differently by design.
bool headerOutsideSharedRules(Bytes bytes, std::size_t at) {
  if (bytes.size() - at < 10 || bytes[at] != 0x1f || bytes[at + 1] != 0x8b || bytes[at + 2] != 8) {
    return false;
  }
  const std::uint8_t flags = bytes[at + 3];
  if (flags & 0xe0) return true;
  std::size_t position = at + 10;
  if (flags & 0x04) {
    if (bytes.size() - position < 2) return false;
    position += 2 + (bytes[position] | bytes[position + 1] << 8);
  }
  for (std::uint8_t textFlag : {0x08, 0x10}) {
    if (!(flags & textFlag)) continue;
    for (std::size_t i = 0;; ++i) {
      if (position + i >= bytes.size()) return false;  // cut short: both fail
      if (bytes[position + i] == 0) {
        position += i + 1;
        break;
      }
      if (i == 511) return true;
    }
  }
  return false;
}

// zlib's reading of every member; nullopt when a header is one of those
// read differently by design.
std::optional<Decoded> decodeZlib(Bytes bytes) {
  Decoded decoded;
  if (headerOutsideSharedRules(bytes, 0)) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) fail("inflateInit2 failed");
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, 64 * 1024> out;
  std::optional<Decoded> result = decoded;
  while (result->text.size() < kMaxText) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = out.size();
    const int status = inflate(&stream, Z_NO_FLUSH);
    result->text.append(out.data(), out.size() - stream.avail_out);
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) {
        result->ok = true;
        break;
      }
      if (headerOutsideSharedRules(bytes, bytes.size() - stream.avail_in)) {
        result.reset();
        break;
      }
      inflateReset(&stream);
    } else if (status == Z_OK || status == Z_BUF_ERROR) {
      if (stream.avail_in == 0 && stream.avail_out != 0) break;  // cut short
    } else {
      break;  // corrupt
    }
  }
  inflateEnd(&stream);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::size_t, 5> chunkSizes = {
      1, 7, 64, 4096, geotally::GzipReader::kDefaultChunkSize};
  static constexpr std::array<std::size_t, 3> bufferSizes = {1, 13, 4096};
  const Bytes bytes(data, size);
  const std::optional<Decoded> expected = decodeZlib(bytes);
  if (!expected) return 0;

  inputFile().write(bytes);
  const std::size_t chunkSize = chunkSizes[size % chunkSizes.size()];
  const std::size_t bufferSize = bufferSizes[size / chunkSizes.size() % bufferSizes.size()];
  const Decoded ours = decodeOurs(chunkSize, bufferSize, Checksums::inRead);
  const Decoded apart = decodeOurs(chunkSize, bufferSize, Checksums::apart);
  if (apart.ok != ours.ok || apart.text != ours.text)
    fail("checking apart gives another text or outcome");

  if (ours.text.size() >= kMaxText || expected->text.size() >= kMaxText) return 0;
  if (ours.ok != expected->ok)
    fail(ours.ok ? "we read what zlib refuses" : "we refuse what zlib reads");
  if (ours.ok && ours.text != expected->text) fail("the texts differ");
  const std::size_t common = std::min(ours.text.size(), expected->text.size());
  if (ours.text.compare(0, common, expected->text, 0, common) != 0) {
    fail("the texts before the failure differ");
  }
  return 0;
}
