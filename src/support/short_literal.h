#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace geotally {

// A literal text looked for at given places, such as the few bytes between
// two fields of a log line. One that fits in eight bytes is compared with
// one load, a mask and a compare, rather than byte by byte.
class ShortLiteral {
 public:
  ShortLiteral() = default;
  explicit ShortLiteral(std::string_view text) { append(text); }

  void append(std::string_view more) {
    text_ += more;
    word_ = 0;
    mask_ = 0;
    if (text_.size() > sizeof word_) return;
    const unsigned char ones[sizeof mask_] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(&word_, text_.data(), text_.size());
    std::memcpy(&mask_, ones, text_.size());
  }

  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }

  // Whether [at, last) begins with the text.
  bool standsAt(const char* at, const char* last) const {
    if (mask_ != 0 && last - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      return (word & mask_) == word_;
    }
    if (static_cast<std::size_t>(last - at) < text_.size()) return false;
    // Texts here are short enough that a loop beats a call.
    for (char c : text_) {
      if (*at++ != c) return false;
    }
    return true;
  }

 private:
  std::string text_;
  // The text as the bytes of one 8-byte load and the mask that keeps just
  // those bytes; both 0 for a text longer than eight bytes or empty.
  std::uint64_t word_ = 0;
  std::uint64_t mask_ = 0;
};

}  // namespace geotally
