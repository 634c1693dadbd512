// MaxMind DB files: arbitrary bytes, seeded with small files of every
// record size, opened as geotally opens them. A file either fails to open
// with a message or opens, and then every probe address gets the same
// country from a lookup and from a walk along the rows made of the tree.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "geodb/address.h"
#include "geodb/country_walk.h"
#include "geodb/geo_database.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

int memoryFile() {
  static const int fd = [] {
    const int made = memfd_create("maxmind_fuzz", MFD_CLOEXEC);
    if (made < 0) fail("memfd_create failed");
    return made;
  }();
  return fd;
}

void writeFile(std::string_view bytes) {
  if (ftruncate(memoryFile(), 0) != 0 ||
      pwrite(memoryFile(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    fail("cannot write the memory file");
  }
}

constexpr const char* kProbes[] = {
    "0.0.0.0",        "1.2.3.4", "128.0.0.1", "255.255.255.255", "::ffff:8.8.8.8",
    "2002:808:808::", "2001::1", "::1.2.3.4", "2a00::1",         "ffff::1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  writeFile({reinterpret_cast<const char*>(data), size});
  const std::string path = "/proc/self/fd/" + std::to_string(memoryFile());
  const auto opened = geotally::OpenGeoDatabase(path);
  if (!opened) {
    if (opened.error().message().empty()) fail("an error without a message");
    return 0;
  }
  const geotally::GeoDatabase& db = **opened;
  for (const char* probe : kProbes) {
    const auto number = geotally::classifyAddress(probe);
    const auto looked = db.lookupCountry(probe);
    geotally::CountryWalk walk(db, number->family);
    const auto& walked = walk.countryOf(number->number);
    if (looked.has_value() != walked.has_value() || (looked && *looked != *walked)) {
      fail("a walk and a lookup disagree");
    }
  }
  return 0;
}
