#include <iostream>
#include <string>
#include <vector>

#include "main/driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return geotally::runGeotally(arguments, std::cout);
}
