#pragma once
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hx::test {

// Runs `body` in a child process with a watchdog: a call that blocks ends in
// SIGALRM and fails the test instead of hanging it. The child's exit code, or
// -1 when it was killed.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid of a process that has ended.
inline pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace hx::test
