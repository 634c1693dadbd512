#pragma once

#include <string>

#include "logformat/field_roles.h"
#include "parser/real_client.h"

namespace geotally {

// How a run reads its records: which fields hold what, and, with trusted
// proxies, which field names the client behind them.
struct RecordReading {
  FieldRoles roles;
  TrustedProxies proxies;
  std::string forwardedField = "http_x_forwarded_for";

  // The combined layout's, with no proxies.
  static const RecordReading& standard() {
    static const RecordReading reading;
    return reading;
  }
};

}  // namespace geotally
