#pragma once

#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeWorkspace;

// The decoded text of one compressed file. What decoding takes beyond the
// file itself lies in a DecodeWorkspace lent to the decoder, which serves it
// alone from its first Read until it has reported its end or a failure.
class Decoder : public ByteStream {
 public:
  // Called before the first Read, and only then.
  void lendWorkspace(DecodeWorkspace& workspace) { workspace_ = &workspace; }

  bool decodes() const override { return true; }

  // Fails with the failure that decoding stopped on, if it did.
  virtual Status Close() = 0;

 protected:
  DecodeWorkspace* workspace_ = nullptr;
};

}  // namespace geotally
