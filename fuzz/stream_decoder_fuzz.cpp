// zstd, xz and bzip2: arbitrary file bytes through our readers, which take
// the file a chunk at a time and give text a buffer at a time, and through
// the format's library given the whole file at once. Both must give the same
// text, or both fail; when both fail, the text given before the failure must
// agree as far as the shorter one goes. The first byte picks the format, the
// read(2) chunk size and the size of the caller's buffer, so that frame and
// stream ends fall everywhere.

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <array>
#include <memory>
#include <string>

#include "memory_file.h"
#include "multireader/bzip2_reader.h"
#include "multireader/decode_workspace.h"
#include "multireader/file_reader.h"
#include "multireader/xz_reader.h"
#include "multireader/zstd_reader.h"

namespace {

using namespace fuzzing;

using OpenReader = std::unique_ptr<geotally::Decoder> (*)(geotally::FileReader&);

Decoded decodeOurs(OpenReader open, std::size_t chunkSize, std::size_t bufferSize) {
  Decoded decoded;
  geotally::Result<geotally::FileReader> file = geotally::FileReader::open(inputFile().path());
  if (!file) fail("cannot open the memory file");
  geotally::DecodeWorkspace workspace(chunkSize);
  std::unique_ptr<geotally::Decoder> reader = open(*file);
  reader->lendWorkspace(workspace);
  std::string buffer(bufferSize, '\0');
  while (decoded.text.size() < kMaxText) {
    const geotally::ReadResult result = reader->Read(buffer);
    decoded.text.append(buffer, 0, result.count);
    if (result.status == geotally::ReadStatus::failed) {
      if (reader->Close()) fail("Close succeeds after a failed read");
      return decoded;
    }
    if (result.status == geotally::ReadStatus::end) {
      if (!reader->Close()) fail("Close fails after a complete read");
      decoded.ok = true;
      return decoded;
    }
    if (result.count == 0) fail("Read gives nothing and neither ends nor fails");
  }
  return decoded;
}

// The whole input at once, output in large pieces, frames one after another.
Decoded decodeZstdWhole(Bytes bytes) {
  Decoded decoded;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 27);
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::array<char, 1 << 16> out;
  std::size_t hint = 1;
  while (decoded.text.size() < kMaxText) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    hint = ZSTD_decompressStream(context, &output, &in);
    if (ZSTD_isError(hint)) break;
    decoded.text.append(out.data(), output.pos);
    if (in.pos == in.size && output.pos < out.size()) {
      decoded.ok = hint == 0 && !bytes.empty();
      break;
    }
  }
  ZSTD_freeDCtx(context);
  return decoded;
}

Decoded decodeXzWhole(Bytes bytes) {
  Decoded decoded;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, geotally::kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
    fail("no xz decoder");
  stream.next_in = bytes.data();
  stream.avail_in = bytes.size();
  std::array<std::uint8_t, 1 << 16> out;
  while (decoded.text.size() < kMaxText) {
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret outcome = lzma_code(&stream, LZMA_FINISH);
    decoded.text.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    if (outcome == LZMA_STREAM_END) decoded.ok = true;
    if (outcome != LZMA_OK) break;
  }
  lzma_end(&stream);
  return decoded;
}

Decoded decodeBzip2Whole(Bytes bytes) {
  Decoded decoded;
  std::size_t at = 0;
  std::array<char, 1 << 16> out;
  // One stream per set-up, as many as the input holds.
  do {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) fail("no bzip2 decoder");
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + at));
    stream.avail_in = static_cast<unsigned>(bytes.size() - at);
    int outcome = BZ_OK;
    while (outcome == BZ_OK && decoded.text.size() < kMaxText) {
      stream.next_out = out.data();
      stream.avail_out = out.size();
      outcome = BZ2_bzDecompress(&stream);
      decoded.text.append(out.data(), out.size() - stream.avail_out);
      if (outcome == BZ_OK && stream.avail_in == 0 && stream.avail_out > 0)
        outcome = BZ_UNEXPECTED_EOF;
    }
    at = bytes.size() - stream.avail_in;
    BZ2_bzDecompressEnd(&stream);
    if (outcome != BZ_STREAM_END) return decoded;
  } while (at < bytes.size());
  decoded.ok = true;
  return decoded;
}

struct Format {
  OpenReader open;
  Decoded (*whole)(Bytes);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<Format, 3> formats = {
      Format{geotally::newZstdReader, decodeZstdWhole},
      Format{geotally::newXzReader, decodeXzWhole},
      Format{geotally::newBzip2Reader, decodeBzip2Whole}};
  static constexpr std::array<std::size_t, 4> chunkSizes = {
      1, 7, 4096, geotally::DecodeWorkspace::kDefaultChunkSize};
  static constexpr std::array<std::size_t, 3> bufferSizes = {1, 13, 4096};
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const Format& format = formats[choice % formats.size()];
  const Bytes bytes(data + 1, size - 1);
  const Decoded expected = format.whole(bytes);

  inputFile().write(bytes);
  const Decoded ours = decodeOurs(format.open, chunkSizes[choice / 3 % chunkSizes.size()],
                                  bufferSizes[choice / 12 % bufferSizes.size()]);

  if (ours.text.size() >= kMaxText || expected.text.size() >= kMaxText) return 0;
  if (ours.ok != expected.ok)
    fail(ours.ok ? "we read what the library refuses" : "we refuse what the library reads");
  if (ours.ok && ours.text != expected.text) fail("the texts differ");
  const std::size_t common = std::min(ours.text.size(), expected.text.size());
  if (ours.text.compare(0, common, expected.text, 0, common) != 0)
    fail("the texts before the failure differ");
  return 0;
}
