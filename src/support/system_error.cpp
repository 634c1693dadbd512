#include "support/system_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace geotally {

std::string systemErrorText(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty()) {
    // Only the first letter changes; the cast keeps a char with a negative value out of tolower,
    // where it would be undefined.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error fileOperationError(std::string_view operation, std::string_view path, int errnum) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += systemErrorText(errnum);
  return Error(std::move(text));
}

Error outOfMemoryError() { return Error(std::string(kOutOfMemoryText)); }

Error threadStartError(int errnum) {
  return Error("cannot start thread: " + systemErrorText(errnum));
}

Error endOfFileError() { return Error("EOF"); }

Error unexpectedEndOfFileError() { return Error("unexpected EOF"); }

}  // namespace geotally
