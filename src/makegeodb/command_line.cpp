/*
 * Takes leading words that start with a dash as options and the remaining words as the inputs,
 * with the output path last.
 */
#include "makegeodb/command_line.h"

namespace geotally::makegeodb {

std::optional<Arguments> readArguments(const std::vector<std::string>& words, LineOutput& errors) {
  Arguments arguments;
  std::size_t next = 0;
  // A lone "-" stops the loop and counts as a file; of repeated overlap options the last one wins.
  for (; next < words.size() && words[next].starts_with("-") && words[next] != "-"; ++next) {
    const std::string& word = words[next];
    if (word == "--") {
      ++next;
      break;
    }
    if (word == "-v") {
      arguments.verbose = true;
    } else if (word == "--overlaps=narrower") {
      arguments.overlaps = OverlapRule::narrower;
    } else if (word == "--overlaps=refuse") {
      arguments.overlaps = OverlapRule::refuse;
    } else {
      (void)errors.writeLine("make-geodb: unknown option \"" + word + "\"");
      return std::nullopt;
    }
  }
  // "-v a.csv" leaves one word, so it gives none without a message.
  if (words.size() - next < 2) return std::nullopt;
  arguments.inputs.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end() - 1);
  arguments.output = words.back();
  return arguments;
}

}  // namespace geotally::makegeodb
