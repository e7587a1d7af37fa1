// The terminal's command line is read before any window system is touched:
// --help and usage errors answer on a machine without a display.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

struct Outcome {
  int rc = -1;
  std::string out, err;
};

// Runs the built halvorix with no display of any kind.
Outcome RunWithoutDisplay(const std::vector<std::string>& extra, const TempDir& dir) {
  const std::string out = dir / "out", err = dir / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // In the child only: with every display variable cleared, any attempt to reach a window system
    // fails, so a case that passes shows the answer was given before that point.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    std::freopen(out.c_str(), "w", stdout);
    // Both streams go to files in the case's own directory. The 30-second alarm set next is kept
    // across execv, so a program that hangs dies of SIGALRM, and the parent then reports rc -1.
    std::freopen(err.c_str(), "w", stderr);
    ::alarm(30);
    std::vector<std::string> argv = {HX_HALVORIX};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    // The char pointers point into argv's strings, so argv must outlive the execv call; it lives
    // to the end of this block.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  // rc is -1 for a child killed by a signal. A failed execv ends in _exit(127), which shows up as
  // rc 127.
  o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ReadWholeFile(out, o.out);
  ReadWholeFile(err, o.err);
  return o;
}

// Help answers rc 0 with usage on stdout; each usage error answers rc 2 with usage on stderr.
// Examples of errors are an unknown flag, --period 99, --root without a value and --clock 25:00.
TEST(HalvorixCommandLine, HelpAndUsageErrorsNeedNoDisplay) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    bool usageOnStdout;
  };
  const Case cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--bogus"}, 2, false},
      {{"--period", "99", "--chart", "cu2701"}, 2, false},
      {{"--root"}, 2, false},
      {{"--server", "127.0.0.1:7709"}, 2, false},
      {{"--clock", "25:00"}, 2, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = RunWithoutDisplay(c.args, dir);
    // Each failure message names the case by its first argument and shows both captured streams.
    const std::string shown = c.args.front() + " | out: " + o.out + " | err: " + o.err;
    EXPECT_EQ(o.rc, c.rc) << shown;
    // The usage line must be on exactly one stream. For "--bogus" it must be in err and absent
    // from out; for "--help" it is the other way round.
    const std::string& usage = c.usageOnStdout ? o.out : o.err;
    const std::string& quiet = c.usageOnStdout ? o.err : o.out;
    EXPECT_NE(usage.find("usage: halvorix"), std::string::npos) << shown;
    EXPECT_EQ(quiet.find("usage: halvorix"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace hx::test
