#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "makegeodb/country_ranges.h"
#include "support/line_output.h"

namespace geotally::makegeodb {

inline constexpr std::string_view kUsage =
    "usage: make-geodb [-v] [--overlaps=narrower] IN... OUT.BIN";

inline constexpr std::string_view kHelp =
    "Makes a country database for geotally from lists of address ranges: CSV\n"
    "(start,end,code[,name] or network/prefix,code[,name]) or registry\n"
    "delegated statistics files, read as one list.\n"
    "\n"
    "Options, before the files (\"--\" ends them):\n"
    "  -v                   print a summary of the database to standard error\n"
    "  --overlaps=narrower  give the addresses that ranges of two countries share\n"
    "                       to the narrower range (to the later line when both\n"
    "                       are as wide) instead of refusing the lists\n"
    "  --overlaps=refuse    refuse such lists, listing the overlaps (the default)\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Exit status: 0 when the database was written, 1 on any error (nothing is\n"
    "written then).\n"
    "\n"
    "The input shapes and all messages: man make-geodb";

struct Arguments {
  bool verbose = false;
  OverlapRule overlaps = OverlapRule::refuse;
  std::vector<std::string> inputs;
  std::string output;
};

// Reads the arguments after the program name. Options come before the
// files; "--" ends them, for a file named "-v". None when they make no
// sense; an unknown option is named on `errors` first.
std::optional<Arguments> readArguments(const std::vector<std::string>& words, LineOutput& errors);

}  // namespace geotally::makegeodb
