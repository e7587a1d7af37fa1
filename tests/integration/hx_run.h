#pragma once
// Runs the hx binary as a user's script would and splits its table output.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace hx::test {

struct Result {
  int exitCode;
  std::string out, err;
};

// `env` is prepended to the command line (VAR=value ...).
inline Result RunHxWith(const std::string& env, const std::string& args) {
  TempDir tmp;
  const std::string cmd = "TZ=Asia/Shanghai " + env + " " + HX_BINARY + " " + args + " >" + (tmp / "out") + " 2>" +
                          (tmp / "err") + " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(tmp / "out"), ReadFile(tmp / "err")};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// Cell i of a tab-separated line.
inline std::string Cell(const std::string& line, int i) {
  size_t b = 0;
  for (int k = 0; k < i; ++k) b = line.find('\t', b) + 1;
  return line.substr(b, line.find('\t', b) - b);
}

}  // namespace hx::test
