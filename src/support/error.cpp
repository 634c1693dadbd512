/*
 * Links errors into a chain, each context owning its cause, and prints it by walking the cause
 * pointers.
 */
#include "support/error.h"

namespace geotally {

std::string Error::message() const {
  std::string result = text_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause_.get()) {
    result += ": ";
    result += cause->text_;
  }
  return result;
}

Error wrapError(Error cause, std::string_view context) {
  Error wrapped{std::string(context)};
  // Shared and const, so copies of an error can share one chain.
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace geotally
