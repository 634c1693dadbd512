#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace geotally::html {

// Appends `text` so that HTML shows it as the very text, in element content
// and in double-quoted attribute values alike: markup characters become
// references, control characters their visible symbols (U+2400 onwards),
// and every byte that starts no valid UTF-8 sequence a U+FFFD.
void appendHtmlText(std::string& out, std::string_view text);

std::string htmlText(std::string_view text);

// Lines of a tooltip (an SVG <title>) as its escaped text: each line as
// above, joined by line-feed references.
std::string tooltipText(const std::vector<std::string>& lines);

}  // namespace geotally::html
