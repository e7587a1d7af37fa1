#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace hx {

// Exit codes of `hx`.
enum CliExit : int {
  kExitOk = 0,
  kExitError = 1,    // the command could not run (missing files, bad arguments), or a file could not be written
  kExitUsage = 2,
  kExitDamaged = 3,  // the output is complete as far as the damaged files allow
};

// Runs `hx` with its arguments (without the program name).
int RunHx(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace hx
