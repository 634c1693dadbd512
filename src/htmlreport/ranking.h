#pragma once

#include <vector>

#include "htmlreport/key_kind.h"
#include "htmlreport/key_stats.h"

namespace geotally::html {

struct RankedRow {
  const KeyStats* stats = nullptr;
  KeyKind kind = KeyKind::country;
  int rank = 0;  // among countries, from 1; 0 for keys that are not countries
};

// Every key, most Traffic first; equal Traffic goes by Visits, then by the
// key's bytes, so that the order never depends on the report's order.
// Countries share a rank when their Traffic is equal (1, 2, 2, 4); the
// fixed keys keep their place in the order but take no rank.
std::vector<RankedRow> rankKeys(const ReportData& report);

}  // namespace geotally::html
