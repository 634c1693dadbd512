// make-geodb CSV OUT.BIN: turns a CSV of address ranges and countries into a
// country database (type 1) with both indexes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "binwriter/bin_writer.h"
#include "binwriter/country_csv.h"
#include "support/error.h"
#include "support/system_error.h"
#include "support/unique_fd.h"

namespace {

using geotally::Error;
using geotally::Result;

Result<std::string> readWholeFile(const std::string& path) {
  geotally::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(geotally::fileOperationError("open", path, errno));
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(geotally::fileOperationError("read", path, errno));
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

geotally::Status makeDatabase(const std::string& csvPath, const std::string& outPath) {
  const Result<std::string> csv = readWholeFile(csvPath);
  if (!csv) return std::unexpected(csv.error());
  const Result<geotally::binwriter::Database> database =
      geotally::binwriter::CountryDatabaseFromCsv(*csv);
  if (!database) return std::unexpected(geotally::wrapError(database.error(), csvPath));
  const Result<std::string> bytes = geotally::binwriter::EncodeDatabase(*database);
  if (!bytes) return std::unexpected(bytes.error());
  return geotally::binwriter::WriteFile(outPath, *bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make-geodb CSV OUT.BIN\n", stderr);
    return 1;
  }
  const geotally::Status made = makeDatabase(argv[1], argv[2]);
  if (!made) {
    std::fprintf(stderr, "make-geodb: %s\n", made.error().message().c_str());
    return 1;
  }
  return 0;
}
