#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/log_record.h"
#include "support/error.h"
#include "support/short_literal.h"

namespace geotally {

// The web server's combined layout.
inline constexpr std::string_view accessLogFormat =
    R"($remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent")";

// A compiled line template: fixed once compiled, shared read-only by every
// thread that parses lines with it.
class LineFormat {
 public:
  const std::string& templateText() const { return template_; }
  // The pattern text, in regular-expression syntax with named groups, that
  // the mismatch message shows.
  const std::string& pattern() const { return pattern_; }
  // The field names in template order.
  const std::vector<std::string>& fieldNames() const { return names_; }

  // The hot path: clears record and fills it with views into line and into
  // this format's names. Returns false, leaving record in an unspecified
  // state, when the line does not match. Allocates nothing once record has
  // held as many fields before.
  bool Match(std::string_view line, LogRecord& record) const;

  // A new record for a matching line, or the mismatch error
  // "access log line '<line>' does not match given format '<pattern>'".
  Result<LogRecord> ParseLine(std::string_view line) const;

 private:
  friend class LineFormatCompiler;
  friend class LineScanner;

  // Where one field ends and what must come right after it.
  struct FieldEnd {
    // One character, of one to four bytes: the field ends just before its
    // first occurrence.
    std::string delimiter;
    // Literal text that must follow the field at once; it begins with the
    // delimiter, or is empty for a field glued to the next one.
    ShortLiteral follower;
    // For the field that ends the template: it may also run to the end of
    // the line, and nothing need follow it.
    bool endOfLineEnds = false;
    // Which of blockDelimiters_ the delimiter is, once compiled.
    std::uint8_t slot = 0;
  };

  // Where the text after the line's prefix begins, or nullptr when the
  // prefix does not stand at position. Inline: it runs for every line.
  const char* afterPrefix(const char* position, const char* last) const {
    return prefix_.standsAt(position, last) ? position + prefix_.size() : nullptr;
  }
  // Whether a LineScanner may find fields and line ends with
  // DelimiterMasks; gives every field its slot if so.
  bool assignSlots();

  std::string template_;
  std::string pattern_;
  std::vector<std::string> names_;
  // The literal the line must begin with.
  ShortLiteral prefix_;
  // One for each name, in the same order.
  std::vector<FieldEnd> ends_;
  // The distinct one-byte delimiters, in the order of their first field,
  // when scansBlocks_.
  std::string blockDelimiters_;
  // Whether a LineScanner may find line ends while it matches fields.
  bool scansBlocks_ = false;
};

Result<LineFormat> CompileLineFormat(std::string_view templateText);

}  // namespace geotally
