#include "makegeodb/iso_country_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "support/whole_file.h"

namespace geotally::makegeodb {

namespace {

// Reads the JSON of the country table: objects, arrays and strings only.
class JsonReader {
 public:
  // Keeps a view and no copy, so the text must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Errors name the byte, from 1, where the trouble starts.
  Error error(const std::string& what) const { return errorAt(position_, what); }
  Error errorAt(std::size_t position, const std::string& what) const {
    return Error("byte " + std::to_string(position + 1) + ": " + what);
  }
  // Where the string read last began, at its opening quote.
  std::size_t stringStart() const { return stringStart_; }

  // Skips white space and takes `c` if it comes next.
  bool take(char c) {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
    // The end is tested before the character is looked at. White space stays skipped even when `c`
    // is not there, so an error from expect() names the byte that is in the way, not the space
    // before it.
    if (position_ == text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  Status expect(char c) {
    if (take(c)) return {};
    return std::unexpected(error(std::string("expected '") + c + "'"));
  }

  bool atEnd() {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
    return position_ == text_.size();
  }

  // Bytes other than a quote or a backslash are copied as they stand, so UTF-8 in the text reaches
  // the value unchanged.
  Result<std::string> string() {
    if (Status quote = expect('"'); !quote) return std::unexpected(quote.error());
    // expect() has already stepped past the quote, hence one back.
    stringStart_ = position_ - 1;
    std::string value;
    for (;;) {
      if (position_ == text_.size()) {
        return std::unexpected(errorAt(stringStart_, "string is not closed"));
      }
      const char c = text_[position_++];
      if (c == '"') return value;
      if (c != '\\') {
        value += c;
        continue;
      }
      // The backslash has been taken, so `position_ - 1` is its own place and errors about the
      // escape point there.
      if (Status escape = appendEscape(value, position_ - 1); !escape) {
        return std::unexpected(escape.error());
      }
    }
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // After the backslash at `start`.
  Status appendEscape(std::string& value, std::size_t start) {
    if (position_ == text_.size()) {
      return std::unexpected(errorAt(stringStart_, "string is not closed"));
    }
    const char c = text_[position_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        value += c;
        return {};
      case 'b':
        value += '\b';
        return {};
      case 'f':
        value += '\f';
        return {};
      case 'n':
        value += '\n';
        return {};
      case 'r':
        value += '\r';
        return {};
      case 't':
        value += '\t';
        return {};
      case 'u':
        return appendCodePoint(value, start);
      default:
        return std::unexpected(errorAt(start, std::string("unknown escape \\") + c));
    }
  }

  // Reads four hex digits of either case, most significant first: "00e9" goes 0, 0, 14, then 14 *
  // 16 + 9 = 233. Gives nothing when fewer than four characters remain or one is no hex digit.
  std::optional<std::uint32_t> hex4() {
    // The position never passes the end, so this subtraction cannot wrap.
    if (text_.size() - position_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[position_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // After "\u": one code point, or a surrogate pair written as two escapes.
  Status appendCodePoint(std::string& value, std::size_t start) {
    std::optional<std::uint32_t> code = hex4();
    if (!code) return std::unexpected(errorAt(start, "invalid \\u escape"));
    // A low surrogate has a meaning only after a high one, and that case takes its low half
    // further down.
    if (*code >= 0xdc00 && *code <= 0xdfff) {
      return std::unexpected(errorAt(start, "lone low surrogate"));
    }
    if (*code >= 0xd800 && *code <= 0xdbff) {
      // At the very end of the text substr gives an empty view, which fails the comparison like
      // any other text.
      if (text_.substr(position_, 2) != "\\u") {
        return std::unexpected(errorAt(start, "lone high surrogate"));
      }
      position_ += 2;
      const std::optional<std::uint32_t> low = hex4();
      if (!low || *low < 0xdc00 || *low > 0xdfff) {
        return std::unexpected(errorAt(start, "invalid low surrogate"));
      }
      code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
    }
    appendUtf8(value, *code);
    return {};
  }

  // Writes one to four bytes, the first telling the length and the others carrying six bits each:
  // 0xe9 becomes 0xc3 0xa9. Surrogates must have been combined or refused before.
  static void appendUtf8(std::string& out, std::uint32_t code) {
    auto byte = [&](std::uint32_t bits) { out += static_cast<char>(bits); };
    if (code < 0x80) {
      byte(code);
    } else if (code < 0x800) {
      byte(0xc0 | code >> 6);
      byte(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      byte(0xe0 | code >> 12);
      byte(0x80 | (code >> 6 & 0x3f));
      byte(0x80 | (code & 0x3f));
    } else {
      byte(0xf0 | code >> 18);
      byte(0x80 | (code >> 12 & 0x3f));
      byte(0x80 | (code >> 6 & 0x3f));
      byte(0x80 | (code & 0x3f));
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t stringStart_ = 0;
};

// Calls `member(key)` for each member of the object that comes next; the
// member reads the value.
template <typename Member>
Status forEachMember(JsonReader& json, Member member) {
  if (Status open = json.expect('{'); !open) return open;
  // An empty object has to be caught here, since the loop starts by demanding a key. For the same
  // reason a comma right before the closing brace is an error.
  if (json.take('}')) return {};
  do {
    Result<std::string> key = json.string();
    if (!key) return std::unexpected(key.error());
    if (Status colon = json.expect(':'); !colon) return colon;
    if (Status value = member(*key); !value) return value;
  } while (json.take(','));
  return json.expect('}');
}

// The two members may come in either order, so both are gathered before anything is stored. Other
// members are read as strings too, to move past them; a value of another kind is an error.
Status readCountry(JsonReader& json, CountryNames& names) {
  std::string code;
  std::string name;
  Status read = forEachMember(json, [&](const std::string& key) -> Status {
    Result<std::string> value = json.string();
    if (!value) return std::unexpected(value.error());
    if (key == "alpha_2") code = std::move(*value);
    if (key == "name") name = std::move(*value);
    return {};
  });
  // An entry without a code or a name is passed over without an error. When a code comes twice,
  // the later name replaces the earlier.
  if (read && !code.empty() && !name.empty()) names[code] = std::move(name);
  return read;
}

Status readCountries(JsonReader& json, CountryNames& names) {
  if (Status open = json.expect('['); !open) return open;
  if (json.take(']')) return {};
  do {
    if (Status country = readCountry(json, names); !country) return country;
  } while (json.take(','));
  return json.expect(']');
}

}  // namespace

Result<CountryNames> readIsoCountryNames(std::string_view text) {
  JsonReader json(text);
  CountryNames names;
  Status read = forEachMember(json, [&](const std::string& key) -> Status {
    // The value has not been read yet, so stringStart() still points at the key.
    if (key != "3166-1") {
      return std::unexpected(json.errorAt(json.stringStart(), "unexpected member \"" + key + "\""));
    }
    return readCountries(json, names);
  });
  if (!read) return std::unexpected(read.error());
  // atEnd() has skipped the white space, so the error names the first byte left over.
  if (!json.atEnd()) return std::unexpected(json.error("text after the table"));
  return names;
}

Result<CountryNames> loadIsoCountryNames(const std::string& path) {
  struct stat status;
  // A missing file counts as an empty table. Any other failure of stat goes on to the read, so
  // that trouble with an existing file is not taken for its absence.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return CountryNames{};
  const Result<std::string> text = readWholeFile(path);
  if (!text) return std::unexpected(text.error());
  Result<CountryNames> names = readIsoCountryNames(*text);
  if (!names) return std::unexpected(wrapError(names.error(), path));
  return names;
}

}  // namespace geotally::makegeodb
