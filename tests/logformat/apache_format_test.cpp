#include "logformat/apache_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

struct TranslationCase {
  std::string apache;
  std::string nginx;
};

TEST(TranslateApacheFormat, GivesTheTemplateThatMatchesTheSameLines) {
  const std::vector<TranslationCase> cases = {
      // Apache's own combined, as its configuration writes it.
      {R"(%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\")",
       R"($remote_addr $remote_logname $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent")"},
      {R"(%v:%p %h %l %u %t "%r" %>s %O)",
       R"($server_name:$server_port $remote_addr $remote_logname $remote_user [$time_local] "$request" $status $bytes_sent)"},
      {R"(%a %{c}a %{X-Forwarded-For}i %B %D %T)",
       R"($remote_addr $realip_remote_addr $http_x_forwarded_for $body_bytes_sent $request_time_us $request_time)"},
      // A value written twice is matched and skipped the second time.
      {"%h %a %b %B", "$remote_addr $apache_field_1 $body_bytes_sent $apache_field_2"},
      // Modifiers of status codes and of the original or final request.
      {"%400,501{User-agent}i %!200,304{Referer}i %<s %>s",
       "$http_user_agent $http_referer $status $apache_field_1"},
      {"%{sec}t %{begin:msec}t %{end:usec}t", "$msec $time_epoch_ms $time_epoch_us"},
      {"[%{%d/%b/%Y:%H:%M:%S %z}t] %{%Y-%m-%dT%H:%M:%S%z}t", "[$time_local] $time_iso8601"},
      // Directives nothing reads, a literal percent sign, escapes.
      {R"(%k %X %{Cookie}C 100%% \\ \t)",
       "$apache_field_1 $apache_field_2 $apache_field_3 100% \\ \t"},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.apache);
    const Result<std::string> translated = translateApacheFormat(c.apache);
    ASSERT_TRUE(translated.has_value()) << translated.error().message();
    EXPECT_EQ(*translated, c.nginx);
  }
}

TEST(TranslateApacheFormat, RefusesWhatItCannotMatch) {
  const std::vector<TranslationCase> cases = {
      {"%h %{%d/%m/%Y %T}t %b",
       "the directive %{%d/%m/%Y %T}t writes times that cannot be read back; use %t, %{sec}t, "
       "%{msec}t, %{usec}t or %{%Y-%m-%dT%H:%M:%S%z}t"},
      {"%h %{Referer", "the directive %{Referer has no closing '}'"},
      {"%h %", "the directive % has no directive letter"},
      {"%h %-", "the directive %- is not a directive"},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.apache);
    const Result<std::string> translated = translateApacheFormat(c.apache);
    ASSERT_FALSE(translated.has_value());
    EXPECT_EQ(translated.error().message(), c.nginx);
  }
}

TEST(LooksLikeApacheFormat, TellsTheTwoSyntaxesApart) {
  EXPECT_TRUE(looksLikeApacheFormat("%h %t %b"));
  EXPECT_FALSE(looksLikeApacheFormat("$remote_addr [$time_local] $bytes_sent"));
  EXPECT_FALSE(looksLikeApacheFormat("$remote_addr %percent $bytes_sent"));
  EXPECT_FALSE(looksLikeApacheFormat("combined"));
}

}  // namespace
}  // namespace geotally
