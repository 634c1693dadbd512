// Whole runs of the built program over compressed logs: the same lines give
// the same report in every format and any mix of them, and a damaged file
// stops the run with one line and exit status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "multireader/compressed_fixtures.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::logLine;

constexpr Compression kFormats[] = {Compression::gzip, Compression::zstd, Compression::xz,
                                    Compression::bzip2};

class CompressedRuns : public ::testing::Test {
 protected:
  CompressedRuns() {
    // Three countries, and addresses outside them.
    const std::string ranges =
        "192.0.2.0,192.0.2.127,US\n192.0.2.128,192.0.2.255,DE\n2001:db8::,2001:db8::ffff,NL\n";
    Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(ranges);
    EXPECT_TRUE(database.has_value());
    if (database) database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(*database));
    for (int i = 0; i < 300; ++i) {
      const std::string address = i % 3 == 0   ? "2001:db8::" + std::to_string(i % 17)
                                  : i % 3 == 1 ? "192.0.2." + std::to_string(i % 200)
                                               : "198.51.100.1";
      lines_ += logLine(address, std::to_string(i * 7));
    }
  }

  testing::ProgramRun run(const std::vector<std::string>& logs) {
    std::vector<std::string> arguments = {database_};
    for (const std::string& log : logs) arguments.push_back("--log-file=" + log);
    arguments.push_back("--date-from=2026-11-01T00:00:00");
    return testing::runProgram(arguments);
  }

  testing::TempDir dir_;
  std::string database_;
  std::string lines_;
};

TEST_F(CompressedRuns, EveryFormatAndAnyMixGiveThePlainLogsReport) {
  const testing::ProgramRun plain = run({dir_.write("access.log", lines_)});
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_NE(plain.out.find("\"NL\": {"), std::string::npos) << plain.out;
  for (const Compression compression : kFormats) {
    const std::string suffix(testing::suffixOf(compression));
    SCOPED_TRACE(suffix);
    // Two frames or streams joined, split in the middle of a line.
    const std::size_t half = lines_.size() / 2 + 11;
    const std::string joined = testing::compressed(compression, lines_.substr(0, half)) +
                               testing::compressed(compression, lines_.substr(half));
    const testing::ProgramRun one = run({dir_.write("access.log" + suffix, joined)});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, plain.out);
    EXPECT_EQ(one.err, plain.err);
  }
  // A rotated set, each file in another format and each cut mid-line, so
  // that every file's last line ends in the next file.
  std::vector<std::string> rotated;
  const std::size_t part = lines_.size() / 5 + 3;
  for (std::size_t i = 0, at = 0; at < lines_.size(); ++i, at += part) {
    const std::string text = lines_.substr(at, part);
    rotated.push_back(i == 4 ? dir_.write("access.log", text)
                             : dir_.write("access.log." + std::to_string(4 - i) +
                                              std::string(testing::suffixOf(kFormats[i])),
                                          testing::compressed(kFormats[i], text)));
  }
  const testing::ProgramRun mixed = run(rotated);
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(mixed.out, plain.out);
}

TEST_F(CompressedRuns, DamagedFileStopsTheRunWithOneLine) {
  const std::string good = dir_.write("good.log", lines_);
  for (const Compression compression : {Compression::zstd, Compression::xz, Compression::bzip2}) {
    const std::string suffix(testing::suffixOf(compression));
    const std::string whole = testing::compressed(compression, lines_);
    const std::string cut = dir_.write("cut.log" + suffix, whole.substr(0, whole.size() - 5));
    const std::string notCompressed = dir_.write("text.log" + suffix, lines_);
    const std::string name = suffix.substr(1) == "zst" ? "zstd" : suffix == ".bz2" ? "bzip2" : "xz";
    for (const auto& [logs, path, cause] :
         {std::tuple{std::vector{good, cut}, cut, std::string("unexpected EOF")},
          std::tuple{std::vector{notCompressed, good}, notCompressed, name + ": invalid header"}}) {
      SCOPED_TRACE(path);
      const testing::ProgramRun result = run(logs);
      EXPECT_EQ(result.out,
                "error parsing log files: error reading log file: " + path + ": " + cause + "\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 1);
    }
  }
}

}  // namespace
}  // namespace geotally
