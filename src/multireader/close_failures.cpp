/*
 * Joins the failures into one error, for instance "error closing readers: a; b" for messages "a"
 * and "b".
 */
#include "multireader/close_failures.h"

#include <string>

namespace geotally {

Status closeOutcome(const std::vector<Error>& failures) {
  if (failures.empty()) return {};
  std::string text = "error closing readers: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failures[i].message();
  }
  return std::unexpected(Error(std::move(text)));
}

}  // namespace geotally
