// Returning and new visitors end to end: days cut from one log, some saved
// as tallies, the split of each report checked against the same counts made
// by a set difference in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/child_program.h"
#include "testing/tally_damage.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ChildRun;
using testing::logLine;
using testing::runPrepared;

// A report's figures: key, then figure name, then value.
using Report = std::map<std::string, std::map<std::string, std::int64_t>>;

// Reads the report as geotally indents it: a key's line, then a figure a
// line. Keys here need no escapes.
Report parseReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  std::string key;
  while (std::getline(lines, line)) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    if (line.ends_with("{")) {
      key = name;
    } else {
      report[key][name] = std::stoll(line.substr(line.find(':', close) + 1));
    }
  }
  return report;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

constexpr int kDays = 3;

// Three days of requests in one log, from a pool of addresses that the
// days share in part: IPv4 and IPv6 addresses from every country, some
// the database does not cover, and texts. Enough for several ranges of
// keys on several threads.
class ReturningVisitors : public ::testing::Test {
 protected:
  ReturningVisitors() {
    database_ =
        dir_.write("countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                                        "0.0.0.0,99.255.255.255,US\n"
                                        "100.0.0.0,199.255.255.255,DE\n"
                                        "2000::,2fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")));
    std::mt19937 random(11);
    std::string log;
    for (int day = 1; day <= kDays; ++day) {
      for (int line = 0; line < 60000; ++line) {
        const std::string address = addressOf(random() % 200000);
        char time[32];
        std::snprintf(time, sizeof time, "%02d/Nov/2026:%02d:%02d:%02d +0000", day, line % 24,
                      line / 24 % 60, line % 60);
        const std::string text = logLine(address, std::to_string(random() % 5000), time);
        lines_[day].push_back(text);
        addresses_[day].insert(address);
        log += text;
      }
    }
    log_ = dir_.write("access.log", log);
  }

  static std::string addressOf(std::uint32_t i) {
    const std::uint32_t spread = i * 2654435761u;
    char text[64];
    switch (i % 10) {
      case 7:
      case 8:
        std::snprintf(text, sizeof text, "2%03x:%x:%x::%x", 0x100 + spread % 0xf00,
                      1 + (spread >> 12 & 0xfff), 1 + (i >> 15), 1 + (i & 0x7fff));
        return text;
      case 9:
        return i % 3 == 0 ? "-" : "host-" + std::to_string(i % 97);
      default:
        return std::to_string(spread >> 24) + "." + std::to_string(spread >> 16 & 255) + "." +
               std::to_string(spread >> 8 & 255) + "." + std::to_string(spread & 255);
    }
  }

  static std::vector<std::string> windowOf(int day) {
    char from[48];
    char to[48];
    std::snprintf(from, sizeof from, "--date-from=2026-11-%02dT00:00:00", day % 100);
    std::snprintf(to, sizeof to, "--date-to=2026-11-%02dT00:00:00", (day + 1) % 100);
    return {from, to};
  }

  // Runs geotally on as many CPUs; the run must succeed.
  std::string run(std::vector<std::string> options, std::size_t cpus = 0) {
    options.insert(options.begin(), database_);
    const ChildRun child = runPrepared(options, [cpus] {
      if (cpus > 0 && !testing::useCpus(cpus)) _exit(120);
    });
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_EQ(child.err, "");
    return child.out;
  }

  // The options of a run over the log's window of day.
  std::vector<std::string> logDay(int day) {
    std::vector<std::string> options = windowOf(day);
    options.push_back("--log-file=" + log_);
    return options;
  }

  // The tally of day, saved once.
  std::string tallyOf(int day) {
    const std::string path = dir_.path("day" + std::to_string(day) + ".tally");
    if (!std::filesystem::exists(path)) {
      std::vector<std::string> options = logDay(day);
      options.push_back("--save-tally=" + path);
      run(options);
    }
    return path;
  }

  // The report of the counted days' requests, split as a set difference
  // would split it: the figures of a plain run over all of them, the
  // returning visitors those of a plain run over the requests whose
  // address one of the returning days holds, the new ones over the rest.
  Report expected(const std::vector<int>& counted, const std::vector<int>& returning) {
    std::set<std::string> seen;
    for (const int day : returning) seen.insert(addresses_[day].begin(), addresses_[day].end());
    std::string all;
    std::string old;
    std::string fresh;
    for (const int day : counted) {
      for (const std::string& line : lines_[day]) {
        all += line;
        (seen.contains(line.substr(0, line.find(' '))) ? old : fresh) += line;
      }
    }
    const auto plain = [&](const std::string& name, const std::string& lines) {
      return parseReport(
          run({"--date-from=2026-11-01T00:00:00", "--log-file=" + dir_.write(name, lines)}));
    };
    Report report = plain("all.log", all);
    const Report returningOnes = plain("old.log", old);
    const Report newOnes = plain("fresh.log", fresh);
    for (auto& [key, figures] : report) {
      const auto uniqueOf = [&key](const Report& part) {
        const auto found = part.find(key);
        return found == part.end() ? 0 : found->second.at("UniqueVisits");
      };
      figures["ReturningVisits"] = uniqueOf(returningOnes);
      figures["NewVisits"] = uniqueOf(newOnes);
    }
    return report;
  }

  testing::TempDir dir_;
  std::string database_;
  std::string log_;
  std::vector<std::string> lines_[kDays + 1];
  std::set<std::string> addresses_[kDays + 1];
};

// Day 3 counted from the log, from its tally, or from both with day 2's
// tally, told returning visitors by earlier days' tallies (one of them the
// tally added too), on one CPU and several: the set difference's split.
TEST_F(ReturningVisitors, SplitIsTheSetDifferenceOnLogsTalliesAndBoth) {
  struct Case {
    const char* what;
    bool log;                    // day 3 from the log, else from its tally
    std::vector<int> added;      // days added as tallies
    std::vector<int> returning;  // days that tell returning visitors
  };
  const std::vector<Case> cases = {
      {"logs", true, {}, {1}},     {"logs, two returning tallies", true, {}, {1, 2}},
      {"tallies", false, {}, {1}}, {"tallies, returning from the added one", false, {2}, {2}},
      {"both", true, {2}, {1}},    {"both, returning from the added one too", true, {2}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = c.log ? logDay(3) : std::vector<std::string>{};
    std::vector<int> counted = {3};
    if (!c.log) options.push_back("--add-tally=" + tallyOf(3));
    for (const int day : c.added) {
      options.push_back("--add-tally=" + tallyOf(day));
      counted.push_back(day);
    }
    const std::string plain = run(options);
    for (const int day : c.returning) options.push_back("--returning-from=" + tallyOf(day));
    const Report want = expected(counted, c.returning);
    for (const std::size_t cpus : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(cpus) + " CPUs");
      const std::string split = run(options, cpus);
      EXPECT_EQ(parseReport(split), want);
      // The split adds two lines to each key of the report, nothing else.
      std::string unsplit;
      std::istringstream lines(split);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\"ReturningVisits\"") != std::string::npos) continue;
        if (line.find("\"NewVisits\"") != std::string::npos) {
          unsplit.erase(unsplit.size() - 2, 1);  // UniqueVisits' comma
          continue;
        }
        unsplit += line + "\n";
      }
      EXPECT_EQ(unsplit, plain);
    }
  }
}

// A tally saved while telling returning visitors holds what the run
// counted alone: added up, it gives the report of the run without them.
TEST_F(ReturningVisitors, ASavedTallyHoldsNoneOfTheReturningTallies) {
  const std::string saved = dir_.path("saved.tally");
  for (const std::size_t cpus : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    std::vector<std::string> options = logDay(3);
    options.push_back("--add-tally=" + tallyOf(2));
    const std::string plain = run(options);
    options.push_back("--returning-from=" + tallyOf(1));
    options.push_back("--save-tally=" + saved);
    EXPECT_EQ(parseReport(run(options, cpus)), expected({3, 2}, {1}));
    EXPECT_EQ(run({"--add-tally=" + saved}), plain);
  }
}

// A returning tally that cannot be read fails the run as an added one
// does, on any number of CPUs, saved or not, however few of its keys the
// run counts; it may not be saved over.
TEST_F(ReturningVisitors, ADamagedReturningTallyFailsTheRunAsAnAddedOneWould) {
  const std::string bytes = readFile(tallyOf(1));
  const std::vector<std::size_t> offsets = testing::lateKeyBytes(bytes);
  ASSERT_GE(offsets.size(), 3u);
  const std::string damaged = dir_.path("damaged.tally");
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"missing", ""},
      {"a flipped key in the first block", testing::flippedAt(bytes, offsets.front())},
      {"a flipped key in the last block", testing::flippedAt(bytes, offsets.back())},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
  };
  for (const auto& [what, content] : damages) {
    std::filesystem::remove(damaged);
    if (!content.empty()) dir_.write("damaged.tally", content);
    std::vector<std::string> added = {database_, "--add-tally=" + damaged};
    const ChildRun asAdded = runPrepared(added, [] {});
    ASSERT_EQ(asAdded.status, 1) << what;
    ASSERT_EQ(asAdded.out.rfind("error reading tally: ", 0), 0u) << asAdded.out;
    for (const std::size_t cpus : {1u, 4u}) {
      for (const bool save : {false, true}) {
        SCOPED_TRACE(what + ", " + std::to_string(cpus) + " CPUs" + (save ? ", saved" : ""));
        // The run's one address comes before every damaged block.
        std::vector<std::string> options = {
            database_, "--date-from=2026-11-01T00:00:00",
            "--log-file=" + dir_.write("one.log", logLine("0.0.0.1", "5")),
            "--returning-from=" + damaged};
        if (save) options.push_back("--save-tally=" + dir_.path("saved.tally"));
        const ChildRun child = runPrepared(options, [cpus] {
          if (!testing::useCpus(cpus)) _exit(120);
        });
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.out, asAdded.out);
        EXPECT_FALSE(std::filesystem::exists(dir_.path("saved.tally")));
      }
    }
  }
  const ChildRun over =
      runPrepared({database_, "--add-tally=" + tallyOf(2), "--returning-from=" + tallyOf(1),
                   "--save-tally=" + tallyOf(1)},
                  [] {});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "error writing tally: " + tallyOf(1) +
                          " is the same file as --returning-from=" + tallyOf(1) + "\n");
  EXPECT_EQ(readFile(tallyOf(1)), bytes);
}

}  // namespace
}  // namespace geotally
