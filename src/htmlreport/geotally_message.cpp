/*
 * Recognises a text that is one line beginning with one of four fixed starts, after removing one
 * line end.
 */
#include "htmlreport/geotally_message.h"

#include <array>

namespace geotally::html {

std::optional<std::string_view> geotallyMessageIn(std::string_view text) {
  constexpr std::array<std::string_view, 4> kStarts = {"error ", "error:", "cannot ",
                                                       "Usage: geotally "};
  // The order matters: "error x\r\n" loses the "\n" first, then the "\r". A break still left after
  // that means several lines.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  for (const std::string_view start : kStarts) {
    if (text.starts_with(start)) return text;
  }
  return std::nullopt;
}

}  // namespace geotally::html
