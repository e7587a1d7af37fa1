#pragma once
// Runs a program (the terminal itself, in the end-to-end tests) to its end.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hx::test {

// Runs `argv` with the extra environment settings `env`, its output in `log`;
// the exit status, or -1 when it did not exit by itself. A program still
// running after `seconds` is ended by its alarm instead of hanging the test.
inline int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& log, unsigned seconds = 120) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::alarm(seconds);  // survives the exec
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hx::test
