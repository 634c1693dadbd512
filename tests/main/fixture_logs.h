#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/temp_dir.h"

namespace geotally::testing {

// One line of the combined layout, a GET of "/" with status 200.
inline std::string combinedLine(std::string_view address, std::string_view time,
                                std::string_view bytes) {
  return std::string(address) + " - - [" + std::string(time) + "] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"\n";
}

// A database that gives 192.0.2.0/24 the country US, written to the
// directory; gives its path.
inline std::string writeUsDatabase(const TempDir& dir) {
  Result<makegeodb::Database> database =
      makegeodb::countryDatabaseFromCsv("192.0.2.0,192.0.2.255,US\n");
  EXPECT_TRUE(database.has_value());
  return dir.write("countries.bin", *makegeodb::encodeDatabase(*database));
}

}  // namespace geotally::testing
