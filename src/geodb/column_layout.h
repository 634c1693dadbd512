#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace geotally {

// The kinds of column a database row can carry besides its range column, in
// the order in which a lookup reads them (the order of GeoRecord's fields).
enum class GeoColumn : std::uint8_t {
  country,
  region,
  city,
  isp,
  latitude,
  longitude,
  domain,
  zipCode,
  timeZone,
  netSpeed,
  iddCode,
  areaCode,
  weatherStationCode,
  weatherStationName,
  mcc,
  mnc,
  mobileBrand,
  elevation,
  usageType,
};
inline constexpr std::size_t kGeoColumnKinds = 19;

inline constexpr int kHighestDatabaseType = 24;
inline constexpr int kHighestColumnCount = 60;

// The columns that a database type (0 to highestDatabaseType) has, by column
// number: element i is column i + 2, and every column is 4 bytes wide. Empty
// for type 0 and for unknown types.
std::span<const GeoColumn> databaseColumns(int type);

// The smallest column count, range column included, under which rows of the
// type can be read.
int highestColumn(int type);

}  // namespace geotally
