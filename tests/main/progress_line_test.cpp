#include "main/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace geotally {
namespace {

struct ProgressCase {
  ReadProgress progress;
  double seconds;
  std::string text;
};

TEST(ProgressText, ShowsFilesBytesRateAndTimeLeft) {
  const std::vector<ProgressCase> cases = {
      // A quarter of 400 MB in 10 s: 30 s to go.
      {{100'000'000, 1, 3, 100'000'000, 400'000'000},
       10,
       "geotally: 1/3 files, 100.0 of 400.0 MB, 10.0 MB/s, 30 s left"},
      {{1'000'000, 0, 1, 1'000'000, 400'000'000},
       2,
       "geotally: 0/1 files, 1.0 of 400.0 MB, 0.5 MB/s, 13 min 18 s left"},
      {{1'000'000, 0, 1, 1'000'000, 10'000'000'000},
       1,
       "geotally: 0/1 files, 1.0 of 10000.0 MB, 1.0 MB/s, 2 h 46 min left"},
      // Decoded bytes run ahead of a compressed file's place in its size.
      {{50'000'000, 0, 1, 0, 10'000'000}, 1, "geotally: 0/1 files, 0.0 of 10.0 MB, 50.0 MB/s"},
      // A FIFO among the logs: no total, so no time left.
      {{2'500'000, 1, 2, 0, std::nullopt}, 5, "geotally: 1/2 files, 2.5 MB, 0.5 MB/s"},
      {{0, 0, 1, 0, 5'000'000}, 0, "geotally: 0/1 files, 0.0 of 5.0 MB"},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progressText(c.progress, std::chrono::duration<double>(c.seconds)), c.text);
  }
}

}  // namespace
}  // namespace geotally
