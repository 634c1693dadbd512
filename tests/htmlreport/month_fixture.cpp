#include "month_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "main/log_line.h"
#include "testing/program_run.h"

namespace geotally::testing {

namespace {

// Address blocks of the sample database, each in one country, with how
// often its visitors come: a few countries lead, the rest trail.
struct Block {
  std::string_view prefix;
  int first;
  int addresses;
  int weight;  // of 100
};
constexpr std::array<Block, 7> kBlocks = {{
    {"192.0.2.", 1, 60, 40},       // US
    {"192.0.2.", 130, 25, 20},     // DE
    {"198.51.100.", 1, 30, 15},    // FR
    {"203.0.113.", 1, 20, 10},     // JP
    {"203.0.113.", 110, 9, 6},     // BR
    {"2001:db8::", 1, 15, 5},      // NL
    {"2001:db8:8000::", 1, 8, 4},  // GB
}};

class Random {
 public:
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 42;
};

std::string address(Random& random) {
  int pick = static_cast<int>(random.next(100));
  for (const Block& block : kBlocks) {
    if ((pick -= block.weight) >= 0) continue;
    const auto index = static_cast<int>(random.next(static_cast<std::uint32_t>(block.addresses)));
    return std::string(block.prefix) + std::to_string(block.first + index);
  }
  return "192.0.2.1";
}

std::string twoDigits(unsigned value) {
  std::string text = std::to_string(value);
  if (value < 10) text.insert(text.begin(), '0');
  return text;
}

// The day's lines, from 00:00:00 to 23:59:59: fewer at weekends.
std::string dayLog(unsigned day, Random& random) {
  const bool weekend = (day % 7 == 0) || (day % 7 == 1);  // 1 November 2026 is a Sunday
  const unsigned lines = (weekend ? 70 : 150) + random.next(60);
  std::string log;
  for (unsigned i = 0; i < lines; ++i) {
    const unsigned second = i == 0 ? 0 : i + 1 == lines ? 86399 : i * 86400 / lines;
    const std::string time = twoDigits(day) + "/Nov/2026:" + twoDigits(second / 3600) + ":" +
                             twoDigits(second / 60 % 60) + ":" + twoDigits(second % 60) + " +0000";
    log += logLine(address(random), std::to_string(200 + random.next(40000)), time);
  }
  return log;
}

std::string run(std::vector<std::string> arguments, const std::string& output) {
  ProgramLaunch launch;
  launch.binary = GEOTALLY_BINARY;
  launch.arguments = std::move(arguments);
  launch.outputPath = output;
  const ProgramRun done = runProgram(launch);
  EXPECT_EQ(done.status, 0) << done.err;
  return output;
}

}  // namespace

MonthFixture makeMonthFixture(const TempDir& dir) {
  MonthFixture fixture;
  fixture.reportsDirectory = dir.path("reports");
  std::filesystem::create_directories(fixture.reportsDirectory);
  std::filesystem::create_directories(dir.path("tallies"));
  Random random;
  std::vector<std::string> logs;
  for (unsigned day = 1; day <= 30; ++day) {
    if (day == 12 || day == 25) {
      fixture.daysWithout.push_back(day);
      continue;
    }
    fixture.daysWithLogs.push_back(day);
    logs.push_back("--log-file=" +
                   dir.write("access-" + twoDigits(day) + ".log", dayLog(day, random)));
  }
  std::vector<std::string> merge = {GEOTALLY_SAMPLE_DATABASE};
  for (const unsigned day : fixture.daysWithLogs) {
    const std::string date = "2026-11-" + twoDigits(day);
    const std::string next = day == 30 ? "2026-12-01" : "2026-11-" + twoDigits(day + 1);
    const std::string tally = dir.path("tallies/" + date + ".tally");
    std::vector<std::string> arguments = {
        GEOTALLY_SAMPLE_DATABASE, "--date-from=" + date + "T00:00:00",
        "--date-to=" + next + "T00:00:00", "--save-tally=" + tally};
    arguments.insert(arguments.end(), logs.begin(), logs.end());
    run(arguments, fixture.reportsDirectory + "/" + date + ".json");
    merge.push_back("--add-tally=" + tally);
  }
  fixture.monthReport = run(merge, dir.path("month.json"));
  std::vector<std::string> whole = {GEOTALLY_SAMPLE_DATABASE, "--date-from=2026-11-01T00:00:00",
                                    "--date-to=2026-12-01T00:00:00"};
  whole.insert(whole.end(), logs.begin(), logs.end());
  fixture.wholeRun = run(whole, dir.path("whole.json"));
  return fixture;
}

}  // namespace geotally::testing
