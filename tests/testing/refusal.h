#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/program_run.h"

namespace geotally::testing {

// A run refused at the start: its one line of message on standard output,
// nothing on standard error, and exit status 1.
inline void expectRefused(const ProgramRun& run, const std::string& message) {
  EXPECT_EQ(run.out, message + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace geotally::testing
