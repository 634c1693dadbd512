#include "logformat/line_format.h"

#include <algorithm>
#include <cstring>

#include "logformat/delimiter_masks.h"
#include "support/byte_search.h"
#include "support/utf8.h"

namespace geotally {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters with a meaning of their own in the pattern's syntax.
bool isSpecial(char c) {
  return std::string_view("\\.+*?()[]{}|^$").find(c) != std::string_view::npos;
}

// The byte count of the well-formed UTF-8 character that text begins with,
// or 0 when it begins with none.
std::size_t utf8CharLength(std::string_view text) {
  return static_cast<unsigned char>(text[0]) < 0x80 ? 1 : multiByteSequenceLength(text);
}

// Whether [first, last) begins with text; delimiters are short enough that
// a loop beats a call.
bool startsWith(const char* first, const char* last, std::string_view text) {
  if (static_cast<std::size_t>(last - first) < text.size()) return false;
  for (char c : text) {
    if (*first++ != c) return false;
  }
  return true;
}

std::string escapeLiteral(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (isSpecial(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The first occurrence of delimiter in [first, last), or last. Most fields
// are a few bytes long, so the first bytes are looked at before a call.
const char* findDelimiter(const char* first, const char* last, std::string_view delimiter) {
  const char lead = delimiter[0];
  const char* const shortEnd = first + std::min<std::ptrdiff_t>(last - first, 8);
  for (; first != shortEnd; ++first) {
    if (*first == lead && startsWith(first, last, delimiter)) return first;
  }
  while (first != last) {
    const void* found = std::memchr(first, lead, static_cast<std::size_t>(last - first));
    if (found == nullptr) return last;
    first = static_cast<const char*>(found);
    if (startsWith(first, last, delimiter)) return first;
    ++first;
  }
  return last;
}

bool holdsLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Turns template text into a LineFormat in one left-to-right pass, writing
// the pattern text alongside the matcher's own tables.
class LineFormatCompiler {
 public:
  explicit LineFormatCompiler(std::string_view templateText) {
    format_.template_ = templateText;
    format_.pattern_.push_back('^');
  }

  Result<LineFormat> compile() {
    const std::string_view text = trimBlanks(format_.template_);
    std::size_t i = 0;
    while (i < text.size()) {
      if (!startsVariable(text, i)) {
        addLiteral(text.substr(i, 1));
        ++i;
        continue;
      }
      Result<std::size_t> next = addVariables(text, i);
      if (!next) return std::unexpected(std::move(next.error()));
      i = *next;
    }
    format_.scansBlocks_ = format_.assignSlots();
    return std::move(format_);
  }

 private:
  static bool startsVariable(std::string_view text, std::size_t i) {
    return text[i] == '$' && i + 1 < text.size() && isNameChar(text[i + 1]);
  }

  // Reads the variable at start together with any that follow it with
  // nothing between, and returns where the text after them begins.
  Result<std::size_t> addVariables(std::string_view text, std::size_t start) {
    std::vector<std::string_view> run;
    std::size_t end = start;
    while (end < text.size() && startsVariable(text, end)) {
      const std::size_t nameStart = end + 1;
      end = nameStart;
      while (end < text.size() && isNameChar(text[end])) ++end;
      run.push_back(text.substr(nameStart, end - nameStart));
    }
    const std::string_view runText = text.substr(start, end - start);

    if (end == text.size()) {
      if (run.size() > 1) {
        return fail("variables " + std::string(runText) + " run together at the end");
      }
      Status added = addVariable(run[0], " ", /*endOfLineEnds=*/true);
      if (!added) return std::unexpected(std::move(added.error()));
      return end;
    }
    if (run.size() == 1 && (text[end] == '\\' || text[end] == '$')) {
      // Nothing can end such a variable: it stands for itself.
      addLiteral(runText);
      return end;
    }
    if (run.size() > 1 && isSpecial(text[end])) {
      return fail("variables " + std::string(runText) + " run together before '" + text[end] + "'");
    }
    const std::size_t delimiterLength = utf8CharLength(text.substr(end));
    if (delimiterLength == 0) {
      return fail("the character after " + std::string(runText) + " is not valid UTF-8");
    }
    // In a run every variable stops at the last one's delimiter, so the first
    // takes the whole text and the others are left empty.
    const std::string_view delimiter = text.substr(end, delimiterLength);
    for (std::string_view name : run) {
      Status added = addVariable(name, delimiter, /*endOfLineEnds=*/false);
      if (!added) return std::unexpected(std::move(added.error()));
    }
    return end;
  }

  Status addVariable(std::string_view name, std::string_view delimiter, bool endOfLineEnds) {
    if (std::find(format_.names_.begin(), format_.names_.end(), name) != format_.names_.end()) {
      return fail("field name '" + std::string(name) + "' occurs twice");
    }
    format_.names_.emplace_back(name);
    format_.ends_.push_back({std::string(delimiter), ShortLiteral(), endOfLineEnds});
    format_.pattern_ += "(?P<";
    format_.pattern_ += name;
    format_.pattern_ += ">[^";
    format_.pattern_ += delimiter;
    format_.pattern_ += "]*)";
    return {};
  }

  // Literal text joins whatever must come right after the last field, or the
  // line's prefix before any field.
  void addLiteral(std::string_view literal) {
    ShortLiteral& target = format_.ends_.empty() ? format_.prefix_ : format_.ends_.back().follower;
    target.append(literal);
    format_.pattern_ += escapeLiteral(literal);
  }

  std::unexpected<Error> fail(const std::string& reason) const {
    return std::unexpected(
        wrapError(Error(reason), "cannot compile line format '" + format_.template_ + "'"));
  }

  LineFormat format_;
};

Result<LineFormat> CompileLineFormat(std::string_view templateText) {
  return LineFormatCompiler(templateText).compile();
}

bool LineFormat::Match(std::string_view line, LogRecord& record) const {
  const std::span<LogField> fields = record.assignViews(names_.size());
  const char* position = line.data();
  const char* const last = line.data() + line.size();
  position = afterPrefix(position, last);
  if (position == nullptr) return false;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    const FieldEnd& fieldEnd = ends_[i];
    const char* end = fieldEnd.delimiter.size() == 1
                          ? findByte(position, last, fieldEnd.delimiter[0])
                          : findDelimiter(position, last, fieldEnd.delimiter);
    if (end == last && !fieldEnd.endOfLineEnds) return false;
    fields[i] = LogField{names_[i], std::string_view(position, end)};
    if (!fieldEnd.follower.standsAt(end, last)) return false;
    position = end + fieldEnd.follower.size();
  }
  return true;
}

// Line ends can be found while matching when no field ends at a byte that
// may end a line, and nothing the line must hold can hold a line end: then a
// line with a "\n" inside what it must match does not match, and the rest of
// a line after its last literal is never looked at. A field that may end the
// line stops at its "\n", or at the "\r" before it.
bool LineFormat::assignSlots() {
  if (holdsLineEnd(prefix_.text())) return false;
  std::string delimiters;
  for (FieldEnd& fieldEnd : ends_) {
    if (fieldEnd.delimiter.size() != 1 || holdsLineEnd(fieldEnd.delimiter) ||
        holdsLineEnd(fieldEnd.follower.text())) {
      return false;
    }
    std::size_t slot = delimiters.find(fieldEnd.delimiter[0]);
    if (slot == std::string::npos) {
      if (delimiters.size() == DelimiterMasks::kMaxDelimiters) return false;
      slot = delimiters.size();
      delimiters += fieldEnd.delimiter[0];
    }
    fieldEnd.slot = static_cast<std::uint8_t>(slot);
  }
  blockDelimiters_ = std::move(delimiters);
  return true;
}

Result<LogRecord> LineFormat::ParseLine(std::string_view line) const {
  LogRecord record;
  if (Match(line, record)) return record;
  return std::unexpected(Error("access log line '" + std::string(line) +
                               "' does not match given format '" + pattern_ + "'"));
}

}  // namespace geotally
