#include "geodb/text_header.h"

#include <gtest/gtest.h>

#include <string>

namespace geotally {
namespace {

TEST(IsTextHeader, TellsTextFromADatabasesNumbers) {
  struct Case {
    std::string header;
    bool text;
  };
  const Case cases[] = {
      {"# geotally\n\nReads web-serve", true},
      {"1.0.0.0,1.0.0.255,AU,Austral", true},
      {"\"start\",\"end\",\"country\"\r\n\"1", true},
      {"<!DOCTYPE html>\t<html lang=", true},
      // UTF-8, also when the header ends inside a character.
      {"Länder und Adressbereiche: \xC3\xA4", true},
      {"Adressbereiche der Länder: \xE2\x82", true},
      // A database's header: a type, a column count, a date, counts and
      // positions in binary.
      {std::string("\x01\x02\x18\x03\x0a\x10\x00\x00\x00\x1d\x00\x00\x00", 13), false},
      {"gzip\x1f\x8b text after it", false},
      {std::string("text, then a NUL\0 and more", 26), false},
      {"text, then a stray \x80 byte", false},
      {"text cut where no character ends \xC3", true},
      {"a lead byte not at the end \xC3 x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTextHeader(c.header), c.text) << c.header;
}

}  // namespace
}  // namespace geotally
