#pragma once

#include <memory>
#include <string>

#include "geodb/geo_database.h"
#include "support/error.h"

namespace geotally {

// Opens a MaxMind DB file as a country database: its tree becomes ranges
// (readMaxMindRanges), and the ranges the rows of a database held in
// memory, which lookups and walks serve as they serve a BIN file's. Errors
// read "MaxMind DB PATH: cause".
Result<std::unique_ptr<GeoDatabase>> OpenMaxMindDatabase(const std::string& path);

}  // namespace geotally
