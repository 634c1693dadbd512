#include "multireader/fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace geotally::testing {

namespace fs = std::filesystem;

std::string sampleLines(int lineCount, unsigned seed) {
  static const char* const kPaths[] = {"/", "/index.html", "/img/logo.png", "/api/v1/items?page=2",
                                       "/favicon.ico"};
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < lineCount; ++i) {
    text += std::to_string(random() % 256) + "." + std::to_string(random() % 256) + ".0." +
            std::to_string(random() % 256) + " - - [10/Oct/2023:13:55:36 +0000] \"GET " +
            kPaths[random() % std::size(kPaths)] + " HTTP/1.1\" 200 " +
            std::to_string(random() % 100000) + " \"-\" \"Mozilla/5.0\"\n";
  }
  return text;
}

StreamContent readToEnd(ByteStream& stream, std::size_t bufferSize) {
  StreamContent content;
  std::vector<char> buffer(bufferSize);
  while (true) {
    ReadResult result = stream.Read(buffer);
    // Kept before the status is looked at, since bytes may come along with an end or a failure.
    content.text.append(buffer.data(), result.count);
    content.last = result.status;
    if (result.status == ReadStatus::failed) {
      content.error = result.error ? result.error->message() : "(failed without an error)";
      return content;
    }
    if (result.status == ReadStatus::end) return content;
    if (result.count == 0) {
      content.emptyRead = true;
      return content;
    }
  }
}

StreamContent lendToEnd(ByteStream& stream, std::size_t pieceSize) {
  StreamContent content;
  for (LentBytes lent = stream.lend(pieceSize); !lent.bytes.empty();
       lent = stream.lend(pieceSize)) {
    std::string piece(lent.bytes.data(), lent.bytes.size());
    if (!lent.region->intact(lent.bytes)) {
      const ReadResult again = lent.region->reread(lent.bytes, piece);
      if (again.status == ReadStatus::failed) {
        content.last = ReadStatus::failed;
        content.error = again.error->message();
        return content;
      }
      piece.resize(again.count);
    }
    stream.takeLent(lent.bytes.size());
    content.text += piece;
  }
  StreamContent rest = readToEnd(stream, pieceSize);
  rest.text.insert(0, content.text);
  return rest;
}

int openDescriptorCount() {
  int count = 0;
  // The iteration has a descriptor of its own open, which is counted too; compare two counts
  // rather than trust one.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

namespace {

int descriptorOf(const std::string& path) {
  const fs::path target = fs::absolute(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == target)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

}  // namespace

long long fileOffsetOf(const std::string& path) {
  int fd = descriptorOf(path);
  if (fd < 0) return -1;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  long long offset = -1;
  info >> key >> offset;  // the first line is "pos: OFFSET"
  return key == "pos:" ? offset : -1;
}

void closeDescriptorOf(const std::string& path) {
  int fd = descriptorOf(path);
  if (fd < 0) throw std::runtime_error("no descriptor open on " + path);
  ::close(fd);
}

}  // namespace geotally::testing
