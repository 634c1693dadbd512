#include "parser/result_fields.h"

#include <limits>
#include <optional>

#include "support/decimal.h"

namespace geotally {

void addResultValue(std::int64_t& counter, std::string_view value) {
  // Totals are written without leading zeros; a text with one was not.
  if (value.size() > 1 && value[0] == '0') return;
  const std::optional<std::uint64_t> total = readDecimal(value);
  if (!total || *total > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) return;
  counter = static_cast<std::int64_t>(static_cast<std::uint64_t>(counter) + *total);
}

}  // namespace geotally
