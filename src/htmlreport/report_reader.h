#pragma once

#include <string>
#include <string_view>

#include "htmlreport/key_stats.h"
#include "support/error.h"

namespace geotally::html {

// Reads the JSON report that geotally prints: one object whose keys map to
// objects of exactly the members Traffic, Visits and UniqueVisits, and
// ReturningVisits and NewVisits in every key or in none, each a signed
// 64-bit integer written without fraction or exponent. Member order and
// white space are free; a repeated key or member is refused. Messages
// start with "not JSON: " or "not a geotally report: ".
Result<ReportData> readReport(std::string_view text);

}  // namespace geotally::html
