#include <gtest/gtest.h>

#include <string>

#include "binwriter/bin_writer.h"
#include "binwriter/country_csv.h"
#include "parser/parser.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::MemoryStream;

class ParseLogFileTest : public ::testing::Test {
 protected:
  ParseLogFileTest()
      : geotally_(std::move(*NewGeotally(dir_.write(
            "db.bin", *binwriter::EncodeDatabase(*binwriter::CountryDatabaseFromCsv(
                          "192.0.2.0,192.0.2.255,US\n2001:db8::,2001:db8::ffff,NL\n")))))) {}

  // Must stay above geotally_, whose initializer writes the database through it. Members are built
  // in the order of declaration and destroyed in reverse, so the directory also outlives the
  // Geotally.
  testing::TempDir dir_;
  Geotally geotally_;
  const Instant start_ = instantFromCivil(2026, 11, 1, 0, 0, 0, 0);
};

// The fixed time is 07:00 UTC on 12 November, after start_, so a line from here is not left out
// for its time.
std::string line(std::string_view address, std::string_view bytes) {
  return std::string(address) + " - - [12/Nov/2026:08:00:00 +0100] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"\n";
}

TEST_F(ParseLogFileTest, FiguresPerCountry) {
  std::string log;
  for (int i = 0; i < 500; ++i) {
    std::string address = "192.0.2.";
    address += std::to_string(i % 10);
    log += line(address, "3");
  }
  log += line("2001:db8::1", "0x10") + "garbage\n" + line("192.0.2.1", "-");
  MemoryStream stream(log, 1000);
  Result<StatsMap> stats = geotally_.ParseLogFile(stream, start_);
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->size(), 2u);
  EXPECT_EQ(stats->at("US").Traffic, 1500);
  EXPECT_EQ(stats->at("US").Visits, 500);
  EXPECT_EQ(stats->at("US").UniqueVisits, 10);
  EXPECT_EQ(stats->at("NL").Traffic, 16);
}

TEST_F(ParseLogFileTest, EmptyStreamGivesAnEmptyMap) {
  MemoryStream stream("");
  Result<StatsMap> stats = geotally_.ParseLogFile(stream, start_);
  ASSERT_TRUE(stats.has_value());
  EXPECT_TRUE(stats->empty());
}

TEST_F(ParseLogFileTest, ReadFailureIsReturnedInsteadOfPartialFigures) {
  const std::string log = line("192.0.2.1", "3") + line("192.0.2.2", "3");
  MemoryStream stream(log, 10, /*failAt=*/log.size() / 2);
  Result<StatsMap> stats = geotally_.ParseLogFile(stream, start_);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().message(), "read test stream: input/output error");
}

}  // namespace
}  // namespace geotally
