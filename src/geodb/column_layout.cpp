/*
 * Maps a database type number to the columns its rows carry, through one constant table indexed by
 * that number. A column's place in its list fixes where it lies in a row, so the same kind can
 * move between types: isp is column 3 in type 2 but column 5 in type 4. Both functions read this
 * one table, so the column count they imply cannot drift from the lists.
 */
#include "geodb/column_layout.h"

#include <array>
#include <initializer_list>

namespace geotally {

namespace {

using enum GeoColumn;

// Every type numbers its columns from 2 upward in the order listed.
const std::array<std::initializer_list<GeoColumn>, kHighestDatabaseType + 1> kLayouts = {{
    {},
    {country},
    {country, isp},
    {country, region, city},
    {country, region, city, isp},
    {country, region, city, latitude, longitude},
    {country, region, city, latitude, longitude, isp},
    {country, region, city, isp, domain},
    {country, region, city, latitude, longitude, isp, domain},
    {country, region, city, latitude, longitude, zipCode},
    {country, region, city, latitude, longitude, zipCode, isp, domain},
    {country, region, city, latitude, longitude, zipCode, timeZone},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain},
    {country, region, city, latitude, longitude, timeZone, netSpeed},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed},
    {country, region, city, latitude, longitude, zipCode, timeZone, iddCode, areaCode},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed, iddCode,
     areaCode},
    {country, region, city, latitude, longitude, timeZone, netSpeed, weatherStationCode,
     weatherStationName},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed, iddCode,
     areaCode, weatherStationCode, weatherStationName},
    {country, region, city, latitude, longitude, isp, domain, mcc, mnc, mobileBrand},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed, iddCode,
     areaCode, weatherStationCode, weatherStationName, mcc, mnc, mobileBrand},
    {country, region, city, latitude, longitude, zipCode, timeZone, iddCode, areaCode, elevation},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed, iddCode,
     areaCode, weatherStationCode, weatherStationName, mcc, mnc, mobileBrand, elevation},
    {country, region, city, latitude, longitude, isp, domain, mcc, mnc, mobileBrand, usageType},
    {country, region, city, latitude, longitude, zipCode, timeZone, isp, domain, netSpeed, iddCode,
     areaCode, weatherStationCode, weatherStationName, mcc, mnc, mobileBrand, elevation, usageType},
}};

}  // namespace

// The span views the table's own lists, which live as long as the program, so callers may keep it
// without copying.
std::span<const GeoColumn> databaseColumns(int type) {
  // This must come before the cast below, which would turn a negative type into a huge index. Type
  // 0 passes and gets its empty list from the table.
  if (type < 0 || type > kHighestDatabaseType) return {};
  const std::initializer_list<GeoColumn>& columns = kLayouts[static_cast<std::size_t>(type)];
  return {columns.begin(), columns.size()};
}

// The 1 stands for the range column: type 3 lists three columns, so the result is 4. Type 0 and
// types outside the table give 1, since their span is empty; a result of 1 therefore does not tell
// them apart.
int highestColumn(int type) { return 1 + static_cast<int>(databaseColumns(type).size()); }

}  // namespace geotally
