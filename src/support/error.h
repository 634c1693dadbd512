#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace geotally {

// A failure as a value: a message, optionally wrapping the error that caused
// it. The printed form reads from the outermost context to the innermost
// cause, "context: cause-message".
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // The whole chain, as printed.
  std::string message() const;
  // This level's own text, without the cause.
  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  friend Error wrapError(Error cause, std::string_view context);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// An error whose message is "context: " followed by the cause's message.
Error wrapError(Error cause, std::string_view context);

template <typename T>
using Result = std::expected<T, Error>;

// The "succeeded, nothing to return" result.
using Status = std::expected<void, Error>;

}  // namespace geotally
