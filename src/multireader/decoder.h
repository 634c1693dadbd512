#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeWorkspace;

// What checking a stretch of decoded text found: how many of its bytes are
// good, and the failure that comes right after them, if one does.
struct TextCheck {
  std::size_t good = 0;
  std::optional<Error> failure;
};

// The decoded text of one compressed file. What decoding takes beyond the
// file itself lies in a DecodeWorkspace lent to the decoder, which serves it
// alone from its first Read until it has reported its end or a failure.
class Decoder : public ByteStream {
 public:
  // Called before the first Read, and only then.
  void lendWorkspace(DecodeWorkspace& workspace) { workspace_ = &workspace; }

  bool decodes() const override { return true; }

  // Asks Read to leave the checksums of its text to checkText, so that a
  // thread other than the decoding one can compute them; whether this
  // decoder does so. Called before the first Read, and only then.
  virtual bool checkTextApart() { return false; }

  // Checks the text that Read gave, passed in order, each byte once, and
  // finally no text at all once Read has given the end. A checksum that does
  // not match fails where Read would have failed on it, and every later
  // call fails again; the text after it belongs to no good member. May run
  // while Read runs on another thread.
  virtual TextCheck checkText(std::span<const char> text) { return {text.size(), std::nullopt}; }

  // Fails with the failure that decoding stopped on, or that checkText
  // found first, if either did.
  virtual Status Close() = 0;

 protected:
  DecodeWorkspace* workspace_ = nullptr;
};

}  // namespace geotally
