// hx asks for the password with echo off on its terminal; whatever ends it
// at the prompt (Ctrl-C, a hang-up, a kill) must leave the terminal echoing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Reads from the terminal's master side until `text` arrived or 20 s passed.
bool WaitFor(int master, const std::string& text, std::string& seen) {
  // A single deadline bounds all the reads, so slow output cannot stretch the wait past 20 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master, POLLIN, 0};
    // A poll timeout or interruption just loops back, so the deadline check decides when to give
    // up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    // End of input or a read error, such as after the child closed every side of the terminal,
    // ends the wait as a failure.
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Reads the settings through the slave side the parent keeps open, so they can still be checked
// after the child is gone.
bool Echoing(int slave) {
  termios t{};
  return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

struct Ending {
  const char* name;
  bool byKey;  // Ctrl-C typed at the terminal; else this signal is sent
  int signal;
};

TEST(HxPasswordPrompt, EveryEndingLeavesEchoOn) {
  // Ctrl-C is typed as a byte on the terminal. SIGTERM and SIGHUP are sent straight to the child.
  const Ending endings[] = {{"Ctrl-C", true, SIGINT}, {"SIGTERM", false, SIGTERM}, {"SIGHUP", false, SIGHUP}};
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    TempDir root;
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child starts a new session and takes the slave as its controlling terminal, so a typed
    // Ctrl-C raises SIGINT in it. HX_PASSWORD is unset so hx must prompt.
    if (pid == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::close(master);
      ::unsetenv("HX_PASSWORD");
      ::setenv("TZ", "Asia/Shanghai", 1);
      ::execl(HX_BINARY, "hx", "--root", root.path().c_str(), "connect", "--server", "127.0.0.1:9", "--user", "u",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string seen;
    const bool prompted = WaitFor(master, "password: ", seen);
    EXPECT_TRUE(prompted) << seen;
    if (prompted) {
      EXPECT_FALSE(Echoing(slave)) << "the prompt turns echo off";
      if (e.byKey) {
        // 0x03 is ^C, written on the master side as if typed at the keyboard.
        const char ctrlC = 0x03;
        EXPECT_EQ(::write(master, &ctrlC, 1), 1);
      } else {
        ::kill(pid, e.signal);
      }
    } else {
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (prompted) {
      // hx must end by the very signal that stopped it, not by a normal exit, and still leave echo
      // restored on the terminal.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << "status " << status;
      EXPECT_TRUE(Echoing(slave)) << "echo stays off after " << e.name;
    }
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace hx::test
