#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally {

// The system's text for an errno value, in the lower-case form that messages
// use: "no such file or directory", "is a directory", "permission denied".
std::string systemErrorText(int errnum);

// "op path: system text", for example "open /x: no such file or directory".
Error fileOperationError(std::string_view operation, std::string_view path, int errnum);

// What an allocation that failed says, as a constant: making a message may
// need the memory that is not there.
inline constexpr std::string_view kOutOfMemoryText = "cannot allocate memory";

// An allocation that failed: kOutOfMemoryText.
Error outOfMemoryError();

// A thread that the system would not start, errnum being the code of the
// std::system_error that std::thread threw: "cannot start thread: resource
// temporarily unavailable".
Error threadStartError(int errnum);

// A read that found no data at all where some was required.
Error endOfFileError();
// A read that found some, but not all, of the data it required.
Error unexpectedEndOfFileError();

}  // namespace geotally
