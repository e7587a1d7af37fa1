/*
 * Passes the arguments after the program name to RunHx, with the standard streams.
 */
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ios::sync_with_stdio(false);
  return hx::RunHx(args, std::cout, std::cerr);
}
