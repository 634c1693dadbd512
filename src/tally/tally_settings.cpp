#include "tally/tally_settings.h"

namespace geotally {

std::string describeCrawlers(CrawlerSetting crawlers) {
  return crawlers == CrawlerSetting::kept ? "crawlers kept"
                                          : "crawlers left out (--exclude-crawlers)";
}

}  // namespace geotally
