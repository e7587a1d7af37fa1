// `cmake --install` into a temporary prefix, then the installed programs on
// data directories they have never seen, as a new user would start them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// Runs a shell command line with its output into `log`; a hang ends in
// timeout's kill (exit 124 or 137) instead of blocking the run.
int Shell(const std::string& command, const std::string& log) {
  const std::string cmd = "timeout -k 10 300 " + command + " >" + log + " 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsPng(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return bytes.size() > 1000 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

class Installed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    ASSERT_EQ(Shell(std::string(HX_CMAKE) + " --install " + HX_BUILD_DIR + " --prefix " + prefix.path(),
                    dir / "install.log"),
              0)
        << ReadFile(dir / "install.log");
  }
  std::string Bin(const std::string& program) const { return prefix / ("bin/" + program); }
  // The terminal's environment: no display, private settings.
  std::string GuiEnv() const {
    return "env QT_QPA_PLATFORM=offscreen TZ=Asia/Shanghai XDG_RUNTIME_DIR=" + (dir / "run") +
           " HALVORIX_CONFIG_DIR=" + (dir / "config") + " HX_PASSWORD=demo ";
  }

  TempDir prefix, dir;
};

TEST_F(Installed, PutsProgramsFormulasAndTheDesktopEntryInPlace) {
  for (const char* file : {"bin/hx", "bin/quote-server", "share/halvorix/Formula.sys"})
    EXPECT_FALSE(ReadFile(prefix / file).empty()) << file;
  EXPECT_EQ(ReadFile(prefix / "share/halvorix/Formula.sys"), ReadFile(HX_FORMULA_SYS));
#ifdef HX_INSTALLS_GUI
  EXPECT_FALSE(ReadFile(Bin("halvorix")).empty());
  const std::string entry = ReadFile(prefix / "share/applications/halvorix.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=halvorix\n", "\nIcon=halvorix\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
  EXPECT_NE(ReadFile(prefix / "share/icons/hicolor/scalable/apps/halvorix.svg").find("<svg"), std::string::npos);
#endif
}

TEST_F(Installed, HxListsTheShippedFormulasOfAFreshRoot) {
  const std::string fresh = dir / "fresh";
  ASSERT_EQ(Shell("env TZ=Asia/Shanghai " + Bin("hx") + " --root " + fresh + " formula list", dir / "hx.log"), 0)
      << ReadFile(dir / "hx.log");
  EXPECT_NE(ReadFile(dir / "hx.log").find("\n0\tMACD\t"), std::string::npos) << ReadFile(dir / "hx.log");
  EXPECT_EQ(ReadFile(fresh + "/System/Formula.sys"), ReadFile(HX_FORMULA_SYS));
}

#ifdef HX_INSTALLS_GUI
// Off-line on a root with local data but no formulas of its own.
TEST_F(Installed, TheTerminalStartsOfflineAndTakesAScreenshot) {
  const std::string root = dir / "root";
  ASSERT_EQ(Shell(std::string(HX_DEMO_DATA) + " " + root, dir / "demo.log"), 0) << ReadFile(dir / "demo.log");
  const std::string shot = dir / "offline.png";
  ASSERT_EQ(Shell(GuiEnv() + Bin("halvorix") + " --root " + root + " --offline --screenshot " + shot +
                      " --quit-after 1500",
                  dir / "halvorix.log"),
            0)
      << ReadFile(dir / "halvorix.log");
  EXPECT_TRUE(IsPng(shot)) << ReadFile(dir / "halvorix.log");
  EXPECT_EQ(ReadFile(root + "/System/Formula.sys"), ReadFile(HX_FORMULA_SYS));
}

// An empty directory as root, logged in to the installed demo server.
TEST_F(Installed, TheTerminalStartsOnAnEmptyRootAgainstTheInstalledServer) {
  WriteFile(dir / "accounts", "demo demo\n");
  std::vector<Child> servers;
  const int port = StartQuoteServer({Bin("quote-server"), "--port", "0", "--accounts", dir / "accounts"}, dir, servers);
  ASSERT_NE(port, 0) << ReadFile(dir / "qs.err");
  const std::string root = dir / "empty", shot = dir / "online.png";
  ASSERT_EQ(Shell(GuiEnv() + Bin("halvorix") + " --root " + root + " --server 127.0.0.1:" + std::to_string(port) +
                      " --user demo --screenshot " + shot + " --quit-after 1500",
                  dir / "halvorix.log"),
            0)
      << ReadFile(dir / "halvorix.log");
  EXPECT_TRUE(IsPng(shot)) << ReadFile(dir / "halvorix.log");
  EXPECT_EQ(ReadFile(root + "/System/Formula.sys"), ReadFile(HX_FORMULA_SYS));
}
#endif

}  // namespace
}  // namespace hx::test
