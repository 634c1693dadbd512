#include "support/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace geotally {
namespace {

// Limits this large are how v1 says "none" (a page-rounded 2^63 - 1).
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint64_t> limitIn(const std::string& path) {
  const std::optional<std::string> text = firstLine(path);
  if (!text) return std::nullopt;  // no such file: no limit there ("max" in v2, too)
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value >= kNoLimit) {
    return std::nullopt;
  }
  return value;
}

// The lowest limit in `file` of the group at `group` under `root` and of
// every group above it.
std::optional<std::uint64_t> lowestOnTheWayUp(const std::string& root, std::string group,
                                              const std::string& file) {
  std::optional<std::uint64_t> lowest;
  while (true) {
    if (const std::optional<std::uint64_t> limit = limitIn(root + group + "/" + file)) {
      lowest = lowest ? std::min(*lowest, *limit) : *limit;
    }
    if (group.empty() || group == "/") return lowest;
    group.erase(group.rfind('/'));
  }
}

bool hasMemoryController(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

std::uint64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<std::uint64_t> cgroupMemoryLimit(const std::string& cgroupRoot,
                                               const std::string& selfCgroup) {
  std::ifstream in(selfCgroup);
  std::optional<std::uint64_t> lowest;
  const auto note = [&](std::optional<std::uint64_t> limit) {
    if (limit) lowest = lowest ? std::min(*lowest, *limit) : *limit;
  };
  // Lines read "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      note(lowestOnTheWayUp(cgroupRoot, path, "memory.max"));
    } else if (hasMemoryController(controllers)) {
      note(lowestOnTheWayUp(cgroupRoot + "/memory", path, "memory.limit_in_bytes"));
    }
  }
  return lowest;
}

bool fitsUnderLimit(std::uint64_t limit, std::uint64_t resident, std::uint64_t more) {
  const std::uint64_t room = (std::uint64_t{32} << 20) + limit / 8;
  return resident <= limit && more <= limit - resident && room <= limit - resident - more;
}

bool memoryLimitAllows(std::uint64_t more) {
  static const std::optional<std::uint64_t> limit = cgroupMemoryLimit();
  return !limit || fitsUnderLimit(*limit, residentBytes(), more);
}

}  // namespace geotally
