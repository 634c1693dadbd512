#include "main/help_text.h"

#include "main/command_line.h"

namespace geotally {

std::string helpText() {
  std::string text(kUsageLine);
  text +=
      "\n"
      "\n"
      "Per-country bytes, requests and distinct client addresses from web-server access\n"
      "logs (the combined layout, or the one --log-format names), as one JSON object on\n"
      "standard output.\n"
      "\n"
      "  --log-file=FILE                  read the access log FILE (.gz .zst .xz .bz2 "
      "decompressed); repeatable\n"
      "  --date-from=2006-01-02T15:04:05  count only requests from that instant on, UTC "
      "(default: a day ago)\n"
      "  --date-to=2006-01-02T15:04:05    count only requests before that instant, UTC\n"
      "  --nice=N                         run at nice value N, 0 to 19\n"
      "  --log-format=LAYOUT              how lines are written: combined (default), common,\n"
      "                                   vhost_combined, nginx-main, caddy, traefik, a template\n"
      "                                   of $variables ('$remote_addr [$time_iso8601] ...'), an\n"
      "                                   Apache LogFormat string ('%h %l %u %t ...'), or\n"
      "                                   json:address=PATH,time=PATH,bytes=PATH\n"
      "  --real-ip-from=CIDR              a trusted proxy, or @FILE of them; repeatable: behind\n"
      "                                   one, the client is taken from the forwarded field\n"
      "  --real-ip-header=FIELD           that field (default: http_x_forwarded_for)\n"
      "  --exclude-address=CIDR           leave out the clients of an address or block, or of\n"
      "                                   @FILE of them, from logs and tallies; repeatable\n"
      "  --exclude-crawlers               leave out requests whose user agent names a crawler,\n"
      "                                   a bot or a command-line client; tallies added must\n"
      "                                   have been made with it too\n"
      "  --ipv6-prefix=N                  count IPv6 clients by their /N network (1 to 128),\n"
      "                                   so that one household's changing addresses count once\n"
      "  --format=FORMAT                  print the report as json (the default), csv or "
      "prometheus\n"
      "  --summary                        tell on standard error what was read, counted and "
      "left out\n"
      "  --save-tally=FILE                also write the run's tally to FILE\n"
      "  --add-tally=FILE                 add a saved tally, repeatable; --log-file may then be "
      "left out\n"
      "  --returning-from=TALLY           split each country's unique visitors into returning\n"
      "                                   ones (an address TALLY holds: seen before) and new\n"
      "                                   ones (an address it does not); repeatable, adds nothing\n"
      "  --help                           print this help (as the only argument)\n"
      "  --version                        print the version (as the only argument)\n"
      "\n"
      "Exit status:\n"
      "  0  the report was printed (or this help, or the version)\n"
      "  1  an error message was printed instead, or the report could not be written\n"
      "  2  the usage line was printed\n"
      "\n"
      "See man geotally.";
  return text;
}

// GEOTALLY_VERSION has to be a macro for a string literal, since adjacent literals are joined at
// compile time.
std::string versionLine() { return "geotally " GEOTALLY_VERSION; }

}  // namespace geotally
