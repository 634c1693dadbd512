/*
 * Builds the placeholder record by walking a list of pointers to its text fields; a text field
 * left out of that list would stay empty, while the floats keep their default 0.
 */
#include "geodb/geo_record.h"

namespace geotally {

GeoRecord fixedTextRecord(std::string_view text) {
  const std::string value(text);
  GeoRecord record;
  for (std::string* field :
       {&record.countryShort, &record.countryLong, &record.region, &record.city, &record.isp,
        &record.domain, &record.zipCode, &record.timeZone, &record.netSpeed, &record.iddCode,
        &record.areaCode, &record.weatherStationCode, &record.weatherStationName, &record.mcc,
        &record.mnc, &record.mobileBrand, &record.usageType}) {
    *field = value;
  }
  return record;
}

}  // namespace geotally
