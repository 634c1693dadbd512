#include "htmlreport/json_parser.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "support/decimal.h"
#include "support/utf8.h"

namespace geotally::html {

namespace {

using Parsed = std::expected<JsonValue, JsonParseError>;

class Parser {
 public:
  Parser(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  Parsed document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skipSpace();
    if (atEnd()) return fail("the input is empty");
    Parsed value = parseValue(0);
    if (!value) return value;
    skipSpace();
    if (!atEnd())
      return failHere("unexpected " + describeHere() + " after the end of the JSON value");
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // Has no bounds check, so atEnd() must be ruled out first.
  char peek() const { return text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }

  // Line and column (in bytes) of the current position, both from 1.
  std::string where() const {
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(pos_ - lineStart + 1);
  }

  std::string describeHere() const {
    if (atEnd()) return "end of input";
    const auto byte = static_cast<unsigned char>(peek());
    // Other bytes appear in hex so that the message stays printable ASCII: a tab reads "byte
    // 0x09".
    if (byte >= 0x21 && byte <= 0x7E) return std::string("character '") + peek() + "'";
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02X", byte);
    return hex;
  }

  std::unexpected<JsonParseError> fail(std::string what) const {
    return std::unexpected(JsonParseError{JsonParseError::Kind::syntax, std::move(what)});
  }
  std::unexpected<JsonParseError> failHere(const std::string& what) const {
    return fail(what + " at " + where());
  }
  std::unexpected<JsonParseError> unexpectedHere() const {
    return failHere("unexpected " + describeHere());
  }

  Parsed parseValue(std::size_t depth) {
    if (atEnd()) return unexpectedHere();
    switch (peek()) {
      case '{':
      case '[':
        if (depth >= maxDepth_) {
          return std::unexpected(JsonParseError{
              JsonParseError::Kind::tooDeep,
              "nested more than " + std::to_string(maxDepth_) + " levels deep at " + where()});
        }
        return peek() == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
      case '"': {
        JsonValue value;
        value.kind = JsonValue::Kind::string;
        if (auto failed = parseString(value.text)) return std::unexpected(*failed);
        return value;
      }
      case 't':
        return parseLiteral("true", JsonValue::Kind::boolean, true);
      case 'f':
        return parseLiteral("false", JsonValue::Kind::boolean, false);
      case 'n':
        return parseLiteral("null", JsonValue::Kind::null, false);
      default:
        if (peek() == '-' || isAsciiDigit(peek())) return parseNumber();
        return unexpectedHere();
    }
  }

  Parsed parseLiteral(std::string_view word, JsonValue::Kind kind, bool boolean) {
    for (char c : word) {
      // Advancing letter by letter puts the error on the first character that differs: "trux"
      // fails at the x. For "truex" the literal succeeds and the caller refuses the x.
      if (atEnd() || peek() != c) return unexpectedHere();
      ++pos_;
    }
    JsonValue value;
    value.kind = kind;
    value.boolean = boolean;
    return value;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Parsed parseNumber() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (atEnd() || !isAsciiDigit(peek())) return unexpectedHere();
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isAsciiDigit(peek())) return unexpectedHere();
      while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isAsciiDigit(peek())) return unexpectedHere();
      while (!atEnd() && isAsciiDigit(peek())) ++pos_;
    }
    JsonValue value;
    value.kind = JsonValue::Kind::number;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  std::optional<unsigned> hexQuad() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      unsigned digit;
      if (isAsciiDigit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  // After "\u": one escape, or a surrogate pair written as two. A surrogate
  // without its partner has no UTF-8 form and becomes U+FFFD.
  std::optional<JsonParseError> parseUnicodeEscape(std::string& out) {
    const std::optional<unsigned> unit = hexQuad();
    if (!unit) return failHere("invalid \\u escape").error();
    char32_t codePoint = *unit;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
      const std::size_t save = pos_;
      pos_ += 2;
      const std::optional<unsigned> low = hexQuad();
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        codePoint = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      } else {
        pos_ = save;
      }
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
    appendUtf8(out, codePoint);
    return std::nullopt;
  }

  std::optional<JsonParseError> parseString(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      if (atEnd()) return failHere("unterminated string").error();
      const auto byte = static_cast<unsigned char>(peek());
      if (byte == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (byte < 0x20) return failHere("control character in a string").error();
      if (byte >= 0x80) {
        const std::size_t length = multiByteSequenceLength(text_.substr(pos_));
        if (length == 0) return failHere("invalid UTF-8").error();
        out += text_.substr(pos_, length);
        pos_ += length;
        continue;
      }
      ++pos_;
      if (byte != '\\') {
        out += static_cast<char>(byte);
        continue;
      }
      if (atEnd()) return failHere("unterminated string").error();
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (auto failed = parseUnicodeEscape(out)) return failed;
          break;
        default:
          --pos_;
          return failHere("invalid escape").error();
      }
    }
  }

  Parsed parseArray(std::size_t depth) {
    JsonValue array;
    array.kind = JsonValue::Kind::array;
    ++pos_;
    skipSpace();
    // The empty array is settled before the loop, where an element is required each time. That is
    // why "[1,]" fails: parseValue meets the bracket.
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return array;
    }
    while (true) {
      skipSpace();
      // parseValue has already raised `depth` for this array, so it is passed on as it is.
      Parsed element = parseValue(depth);
      if (!element) return element;
      array.elements.push_back(std::move(*element));
      skipSpace();
      if (atEnd()) return unexpectedHere();
      if (peek() == ']') {
        ++pos_;
        return array;
      }
      if (peek() != ',') return unexpectedHere();
      ++pos_;
    }
  }

  Parsed parseObject(std::size_t depth) {
    JsonValue object;
    object.kind = JsonValue::Kind::object;
    ++pos_;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return object;
    }
    while (true) {
      skipSpace();
      // A name must follow the opening brace or a comma, so an object with a comma before its
      // closing brace is refused here.
      if (atEnd() || peek() != '"') return unexpectedHere();
      std::string name;
      if (auto failed = parseString(name)) return std::unexpected(*failed);
      skipSpace();
      if (atEnd() || peek() != ':') return unexpectedHere();
      ++pos_;
      skipSpace();
      Parsed member = parseValue(depth);
      if (!member) return member;
      object.members.emplace_back(std::move(name), std::move(*member));
      skipSpace();
      if (atEnd()) return unexpectedHere();
      if (peek() == '}') {
        ++pos_;
        return object;
      }
      if (peek() != ',') return unexpectedHere();
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<JsonValue, JsonParseError> parseJson(std::string_view text, std::size_t maxDepth) {
  return Parser(text, maxDepth).document();
}

}  // namespace geotally::html
