#include "logformat/json_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace geotally {
namespace {

JsonLayout testLayout() {
  return {JsonField{"address", {{"request", "client_ip"}, {"request", "remote_ip"}}, true},
          JsonField{"time", {{"ts"}}, true}, JsonField{"bytes", {{"size"}}, true},
          JsonField{"host", {{"request", "host"}}, false}};
}

// The records of text's lines, as "address|time|bytes|host", or "-" for a
// line that does not match.
std::vector<std::string> scan(std::string text, bool atStreamEnd = true) {
  const JsonLayout layout = testLayout();
  JsonLineScanner scanner(layout, text, atStreamEnd);
  std::vector<std::string> records;
  LogRecord record;
  while (!scanner.done()) {
    if (!scanner.matchNext(record)) {
      records.push_back("-");
      continue;
    }
    std::string fields;
    for (const LogField& field : record.fields()) {
      if (&field != record.fields().data()) fields += '|';
      fields += field.value;
    }
    records.push_back(fields);
  }
  return records;
}

TEST(JsonLineScanner, TakesEachFieldAtTheFirstPathPresent) {
  EXPECT_EQ(
      scan(
          R"({"ts":1793520000.5,"request":{"remote_ip":"10.0.0.5","client_ip":"192.0.2.1","host":"example.com"},"size":100})"
          "\n"),
      std::vector<std::string>{"192.0.2.1|1793520000.5|100|example.com"});
  // Keys in any order; no client_ip; no host; blanks about the tokens.
  EXPECT_EQ(scan(R"({ "size" : 7 , "request" : { "remote_ip" : "2001:db8::5" } , "ts" : 12 })"
                 "\r\n"),
            std::vector<std::string>{"2001:db8::5|12|7|"});
  // Within one object, a key before the one found last is found too.
  EXPECT_EQ(scan(R"({"ts":1,"request":{"host":"h","remote_ip":"a","client_ip":"b"},"size":2})"
                 "\n"),
            std::vector<std::string>{"b|1|2|h"});
}

TEST(JsonLineScanner, UnescapesStrings) {
  EXPECT_EQ(
      scan(R"({"ts":"2026-11-01T08:00:00Z","request":{"client_ip":"192.0.2.\u0031"},"size":"1\/0"})"
           "\n"),
      std::vector<std::string>{"192.0.2.1|2026-11-01T08:00:00Z|1/0|"});
}

TEST(JsonLineScanner, LinesThatAreNoSuchObjectDoNotMatch) {
  const std::vector<std::string> lines = {
      "not json",
      "",
      R"([1, 2, 3])",
      R"("a string")",
      R"({"ts":1,"size":2})",                        // no address
      R"({"ts":1,"request":"192.0.2.1","size":2})",  // request is no object
      R"({"ts":1,"request":{"client_ip":null},"size":2})",
      R"({"ts":1,"request":{"client_ip":["192.0.2.1"]},"size":2})",
      R"({"ts":true,"request":{"client_ip":"192.0.2.1"},"size":2})",
      R"({"ts":1,"request":{"client_ip":"192.0.2.1"},"size":{}})",
      R"({"ts":1,"request":{"client_ip":"192.0.2.1"},"size":2)",  // cut off
      R"({"ts":1,"request":{"client_ip":"192.0.2.1)",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  EXPECT_EQ(scan(text), std::vector<std::string>(lines.size(), "-"));
}

TEST(JsonLineScanner, AHeaderFieldTakesTheFirstStringOfItsArray) {
  const JsonLayout layout = {JsonField{"address", {{"ip"}}, true},
                             JsonField{"agent", {{"headers", "User-Agent"}}, false, true},
                             JsonField{"bytes", {{"size"}}, true}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ip":"a","headers":{"User-Agent":["curl/8.0","x"]},"size":1})", "curl/8.0"},
      {R"({"ip":"a","headers":{"User-Agent":[ "Go-http" ]},"size":1})", "Go-http"},
      {R"({"ip":"a","headers":{"User-Agent":"plain"},"size":1})", "plain"},
      {R"({"ip":"a","headers":{"User-Agent":[]},"size":1})", ""},
      {R"({"ip":"a","headers":{"User-Agent":[7,"late"]},"size":1})", ""},
      {R"({"ip":"a","headers":{"User-Agent":[["nested"]]},"size":1})", ""},
  };
  for (const auto& [line, agent] : cases) {
    SCOPED_TRACE(line);
    LogRecord record;
    std::vector<char> room;
    ASSERT_TRUE(JsonLineScanner::matchLine(layout, line, room, record));
    EXPECT_EQ(*record.GetField("agent"), agent);
    EXPECT_EQ(*record.GetField("bytes"), "1");  // read on past the array
  }
}

TEST(JsonLineScanner, APathDeeperInTheLastObjectIsFoundWhereverItStands) {
  const JsonLayout layout = {JsonField{"address", {{"request", "ip"}}, true},
                             JsonField{"agent", {{"request", "headers", "ua"}}, false},
                             JsonField{"bytes", {{"size"}}, true}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"request":{"ip":"a","headers":{"ua":"u"}},"size":1})", "a|u|1"},
      // Before the key found last, and in the line's first object.
      {R"({"request":{"headers":{"ua":"u"},"ip":"a"},"size":1})", "a|u|1"},
      {R"({"request":{"ip":"a","headers":{"x":"y"}},"size":1})", "a||1"},
      {R"({"request":{"ip":"a","headers":"ua"},"size":1})", "a||1"},
      {R"({"request":{"ip":"a"},"headers":{"ua":"u"},"size":1})", "a||1"},
  };
  for (const auto& [line, fields] : cases) {
    SCOPED_TRACE(line);
    LogRecord record;
    std::vector<char> room;
    ASSERT_TRUE(JsonLineScanner::matchLine(layout, line, room, record));
    EXPECT_EQ(std::string(*record.GetField("address")) + "|" +
                  std::string(*record.GetField("agent")) + "|" +
                  std::string(*record.GetField("bytes")),
              fields);
  }
}

TEST(JsonLineScanner, ReadsLinesUpToTheEndOfTheText) {
  // Short lines, many of them within the reader's padding of the end, the
  // last without a line end.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, R"({"ts":%d,"request":{"client_ip":"a"},"size":1}%s)", i,
                  i < 39 ? "\n" : "");
    text.append(line);
    std::snprintf(line, sizeof line, "a|%d|1|", i);
    expected.emplace_back(line);
  }
  EXPECT_EQ(scan(text), expected);
  // Not at the stream's end, the last piece is no line yet.
  expected.pop_back();
  expected.emplace_back(1, '-');
  EXPECT_EQ(scan(text, false), expected);
}

TEST(JsonLineScanner, MatchesOneLine) {
  const JsonLayout layout = testLayout();
  LogRecord record;
  std::vector<char> room;
  EXPECT_TRUE(JsonLineScanner::matchLine(
      layout, R"({"ts":1,"request":{"client_ip":"192.0.2.1"},"size":2})", room, record));
  // In the middle of a text of its own: the line alone does not disturb it.
  std::string text = R"({"ts":5,"request":{"client_ip":"a"},"size":1})";
  JsonLineScanner scanner(layout, text, true);
  LogRecord scanned;
  ASSERT_TRUE(scanner.matchNext(scanned));
  std::vector<char> other;
  EXPECT_FALSE(JsonLineScanner::matchLine(layout, "192.0.2.1 - -", other, record));
  EXPECT_EQ(*scanned.GetField("time"), "5");
  EXPECT_TRUE(JsonLineScanner::matchLine(
      layout, R"({"ts":1,"request":{"client_ip":"192.0.2.1"},"size":2})", room, record));
  EXPECT_EQ(*record.GetField("address"), "192.0.2.1");
}

}  // namespace
}  // namespace geotally
