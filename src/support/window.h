#pragma once

#include <optional>

#include "support/instant.h"

namespace geotally {

// A stretch of time: the instants at or after start and, when end is
// given, before it. A run counts the requests logged in its window.
struct Window {
  Window() = default;
  explicit Window(Instant start, std::optional<Instant> end = std::nullopt)
      : start(start), end(end) {}

  Instant start;
  std::optional<Instant> end;  // none: no end to the window

  friend bool operator==(const Window&, const Window&) = default;
};

}  // namespace geotally
