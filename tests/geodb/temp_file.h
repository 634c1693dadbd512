#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace geotally::testing {

// A file in the temporary directory holding the given bytes, removed when the
// object goes away. Aborts the test program when it cannot be made, since
// nothing that follows could mean anything.
class TempFile {
 public:
  explicit TempFile(std::string_view contents) {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
            "/geodb-test-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) fail("mkstemp");
    for (std::size_t done = 0; done < contents.size();) {
      const ssize_t written = ::write(fd, contents.data() + done, contents.size() - done);
      if (written <= 0) fail("write");
      done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0) fail("close");
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { ::unlink(path_.c_str()); }

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(const char* operation) {
    std::perror(operation);
    std::abort();
  }

  std::string path_;
};

}  // namespace geotally::testing
