#pragma once

#include <string>

#include "logformat/field_roles.h"
#include "parser/real_client.h"

namespace geotally {

// Whether lines whose user agent names a crawler count.
enum class CrawlerLines { counted, leftOut };

// The lines a run leaves out though they would count: those from the
// clients in addresses (the client counted, behind trusted proxies), and
// those of crawlers.
struct Exclusions {
  AddressBlocks addresses;
  CrawlerLines crawlers = CrawlerLines::counted;

  bool any() const { return !addresses.empty() || crawlers == CrawlerLines::leftOut; }
};

// How a run reads its records: which fields hold what, with trusted
// proxies which field names the client behind them, and what it leaves out.
struct RecordReading {
  FieldRoles roles;
  TrustedProxies proxies;
  std::string forwardedField = "http_x_forwarded_for";
  Exclusions excluded;

  // The combined layout's, with no proxies.
  static const RecordReading& standard() {
    static const RecordReading reading;
    return reading;
  }
};

}  // namespace geotally
