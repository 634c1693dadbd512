#pragma once

// A second opinion on LineFormat: the pattern it shows in its mismatch
// message, run by the standard library's regular-expression engine.

#include <cstddef>
#include <map>
#include <optional>
// g++'s flow analysis sees uninitialised members inside the standard
// library's regular-expression code when sanitizers are on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>

#include "logformat/line_format.h"

namespace geotally::testing {

using Fields = std::map<std::string, std::string>;

// The pattern in the dialect of the standard library's POSIX extended
// syntax: plain groups instead of named ones, and no escapes before ']' and
// '}', which are literal there anyway.
inline std::regex asPosixRegex(const std::string& pattern) {
  std::string posix;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 3, "(?P") == 0) {
      posix += '(';
      i = pattern.find('>', i);
    } else if (pattern[i] == '\\') {
      ++i;
      if (pattern[i] != ']' && pattern[i] != '}') posix += '\\';
      posix += pattern[i];
    } else {
      posix += pattern[i];
    }
  }
  return std::regex(posix, std::regex::extended);
}

// The fields that the regular expression finds in line, by the format's
// names, or nothing when it does not match. The engine recurses per
// character, so lines of many thousand bytes exhaust the stack.
inline std::optional<Fields> parseByRegex(const LineFormat& format, const std::regex& regex,
                                          const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, regex)) return std::nullopt;
  Fields fields;
  for (std::size_t i = 0; i < format.fieldNames().size(); ++i) {
    fields[format.fieldNames()[i]] = match[i + 1].str();
  }
  return fields;
}

}  // namespace geotally::testing
