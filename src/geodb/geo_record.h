#pragma once

#include <string>
#include <string_view>

#include "support/country_texts.h"

namespace geotally {

// What one lookup finds for an address, in the order in which the columns are
// read. Text fields that the database cannot give hold one of the fixed texts
// (support/country_texts.h, and kInvalidDatabaseText below); float fields
// then hold 0.
struct GeoRecord {
  std::string countryShort;
  std::string countryLong;
  std::string region;
  std::string city;
  std::string isp;
  float latitude = 0;
  float longitude = 0;
  std::string domain;
  std::string zipCode;
  std::string timeZone;
  std::string netSpeed;
  std::string iddCode;
  std::string areaCode;
  std::string weatherStationCode;
  std::string weatherStationName;
  std::string mcc;
  std::string mnc;
  std::string mobileBrand;
  float elevation = 0;
  std::string usageType;

  friend bool operator==(const GeoRecord&, const GeoRecord&) = default;
};

// A database whose header was never read.
inline constexpr std::string_view kInvalidDatabaseText = "Invalid database file.";

// A record with `text` in every text field and 0 in every float field.
GeoRecord fixedTextRecord(std::string_view text);

}  // namespace geotally
