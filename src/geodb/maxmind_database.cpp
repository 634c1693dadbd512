#include "geodb/maxmind_database.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "geodb/country_image.h"

namespace geotally {

namespace {

// The build date as the header's year since 2000, month and day (UTC).
std::array<std::uint8_t, 3> headerDate(std::uint64_t buildEpoch) {
  const auto seconds = static_cast<std::time_t>(std::min<std::uint64_t>(buildEpoch, 1u << 31));
  std::tm date{};
  gmtime_r(&seconds, &date);
  const int year = std::clamp(date.tm_year + 1900 - 2000, 0, 255);
  return {static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(date.tm_mon + 1),
          static_cast<std::uint8_t>(date.tm_mday)};
}

}  // namespace

Result<std::unique_ptr<GeoDatabase>> OpenMaxMindDatabase(const std::string& path) {
  const auto failed = [&](const Error& cause) {
    return std::unexpected(wrapError(cause, "MaxMind DB " + path));
  };
  // The tree's ranges go straight into the rows of the database's memory.
  CountryImageWriter image;
  Result<MaxMindCountries> walked = walkMaxMindFile(path, image);
  if (!walked) return failed(walked.error());
  const auto [year, month, day] = headerDate(walked->origin.buildEpoch);
  Result<BlockCache> held = image.finish(path, walked->countries, year, month, day);
  if (!held) return failed(held.error());

  std::unique_ptr<GeoDatabase> database(new GeoDatabase());
  database->file_ = std::move(*held);
  // The image is ours, made whole: its header holds.
  if (Status read = database->readHeader(); !read) return failed(read.error());
  if (Status usable = database->useHeader(); !usable) return failed(usable.error());
  database->headerRead_ = true;
  database->checkTableOrder();
  database->maxMindOrigin_ = std::move(walked->origin);
  return database;
}

}  // namespace geotally
