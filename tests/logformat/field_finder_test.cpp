#include "logformat/field_finder.h"

#include <gtest/gtest.h>

namespace geotally {
namespace {

TEST(FieldFinder, FindsTheFieldWhereverItStands) {
  LogRecord first;
  first.appendView("a", "1");
  first.appendView("b", "2");
  LogRecord reordered;
  reordered.appendView("b", "3");
  reordered.appendView("a", "4");
  LogRecord without;
  without.appendView("a", "5");

  FieldFinder finder("b");
  EXPECT_EQ(finder.find(first), "2");
  EXPECT_EQ(finder.find(reordered), "3");
  EXPECT_EQ(finder.find(first), "2");
  EXPECT_EQ(finder.find(without), std::nullopt);
  EXPECT_EQ(finder.find(LogRecord()), std::nullopt);
}

}  // namespace
}  // namespace geotally
