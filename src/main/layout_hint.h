#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace geotally {

// For a run that counted nothing: the named layout, other than current,
// that most of lines fit (each matches and has a readable time), as
// "the lines look like vhost_combined: try --log-format=vhost_combined";
// nothing when none fits more than half of them.
std::optional<std::string> layoutHintFor(std::span<const std::string_view> lines,
                                         std::string_view current);

// The same for the first lines of the log file at path (decompressed as a
// run reads it); nothing when it cannot be read.
std::optional<std::string> layoutHint(const std::string& path, std::string_view current);

}  // namespace geotally
