#include "parser/crawler_agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/whole_file.h"

namespace geotally {
namespace {

struct AgentCase {
  std::string agent;
  bool crawler;
};

// User agents as servers log them; the people's come from browsers, apps
// and the HTTP libraries apps are built on.
const std::vector<AgentCase> kAgents = {
    {"Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like "
     "Gecko) Chrome/131.0.6778.69 Mobile Safari/537.36 (compatible; Googlebot/2.1; "
     "+http://www.google.com/bot.html)",
     true},
    {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; bingbot/2.0; "
     "+http://www.bing.com/bingbot.htm) Chrome/131.0.0.0 Safari/537.36",
     true},
    {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", true},
    {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
     "+https://openai.com/gptbot)",
     true},
    {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", true},
    {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", true},
    {"Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)", true},
    {"Mozilla/5.0 (compatible; archive.org_bot +http://archive.org/details/archive.org_bot)", true},
    {"Pingdom.com_bot_version_1.4_(http://www.pingdom.com/)", true},
    {"Twitterbot", true},  // the word at the very end
    {"facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)", true},
    {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; ChatGPT-User/1.0; "
     "+https://openai.com/bot",
     true},
    {"meta-externalagent/1.1 (+https://developers.facebook.com/docs/sharing/webmasters/crawler)",
     true},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "HeadlessChrome/131.0.0.0 Safari/537.36",
     true},
    {"Mozilla/5.0 (compatible; UptimeRobot/2.0; http://www.uptimerobot.com/)", true},
    {"kube-probe/1.29", true},
    {"ELB-HealthChecker/2.0", true},
    {"curl/8.5.0", true},
    {"CURL/7.1", true},  // without regard to case
    {"Wget/1.21.4", true},
    {"python-requests/2.32.3", true},
    {"Go-http-client/1.1", true},
    {"Java/17.0.2", true},
    {"Scrapy/2.11.0 (+https://scrapy.org)", true},

    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/131.0.0.0 Safari/537.36",
     false},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 18_1_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Version/18.1.1 Mobile/15E148 Safari/604.1",
     false},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0", false},
    {"Mozilla/5.0 (Linux; Android 13; SM-A536B Build/TP1A.220624.014; wv) AppleWebKit/537.36 "
     "(KHTML, like Gecko) Version/4.0 Chrome/130.0.6723.107 Mobile Safari/537.36 "
     "[FB_IAB/FB4A;FBAV/490.0.0.51.68;]",
     false},
    // Phones of a maker whose name ends in "bot".
    {"Mozilla/5.0 (Linux; Android 10; CUBOT_X30) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/131.0.0.0 Mobile Safari/537.36",
     false},
    {"Mozilla/5.0 (Linux; Android 11; Cubot Note 20) AppleWebKit/537.36", false},
    // "bot" inside a longer word, and the client names without their slash.
    {"Mozilla/5.0 (Linux; Android 12; Bottle) Botanic/1.0", false},
    {"CurlyHair/2.0 Wgetter java", false},
    // Apps' own HTTP libraries carry people's requests.
    {"okhttp/4.12.0", false},
    {"Dalvik/2.1.0 (Linux; U; Android 14; Pixel 8 Build/AP2A.240905.003)", false},
    {"ExampleShop/5.12.1 (com.example.shop; build:51210; iOS 18.1.0) Alamofire/5.9.1", false},
    {"MyApp/1.0 CFNetwork/1494.0.7 Darwin/23.4.0", false},
    {"-", false},
    {"", false},
    {"b", false},
};

TEST(CrawlerAgents, TellsCrawlersFromPeople) {
  for (const AgentCase& c : kAgents) {
    EXPECT_EQ(namesCrawler(c.agent), c.crawler) << c.agent;
  }
}

TEST(CrawlerAgents, EveryListedWordNamesACrawlerWhereverItStands) {
  for (const CrawlerWord& word : crawlerWords()) {
    const std::string text(word.text);
    EXPECT_TRUE(namesCrawler(text)) << text;
    EXPECT_TRUE(namesCrawler("Mozilla/5.0 (compatible; " + text + "1.0)")) << text;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(namesCrawler(upper)) << upper;
    // Cut short by its last byte, it is no word of the list.
    EXPECT_FALSE(namesCrawler("Mozilla/5.0 " + text.substr(0, text.size() - 1))) << text;
  }
}

TEST(CrawlerAgents, TheManualListsEveryWord) {
  const Result<std::string> page = readWholeFile(GEOTALLY_SOURCE_DIR "/man/geotally.1");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  for (const CrawlerWord& word : crawlerWords()) {
    // As roff writes it: a minus sign escaped.
    std::string written;
    for (char c : word.text) written += c == '-' ? std::string("\\-") : std::string(1, c);
    const bool listed = page->find("\n.B " + written + "\n") != std::string::npos ||
                        page->find("\n.BR " + written + " ,\n") != std::string::npos ||
                        page->find("\n.BR \"" + written + "\" ,\n") != std::string::npos;
    EXPECT_TRUE(listed) << written;
  }
}

TEST(CrawlerVerdicts, KeptAnswersAreTheSearchesAnswers) {
  // Over and over, so that answers are kept and slots taken over, with
  // agents of one length that differ in one byte only.
  CrawlerVerdicts verdicts;
  std::vector<AgentCase> agents = kAgents;
  for (char c = 'a'; c <= 'z'; ++c) {
    agents.push_back({std::string("Mozilla/5.0 (compatible; ") + c + "ot/1.0)", c == 'b'});
  }
  agents.push_back({std::string(300, 'x') + "bot", true});  // longer than is kept
  for (int round = 0; round < 3; ++round) {
    for (const AgentCase& c : agents) {
      EXPECT_EQ(verdicts.namesCrawler(c.agent), c.crawler) << c.agent;
    }
  }
}

}  // namespace
}  // namespace geotally
