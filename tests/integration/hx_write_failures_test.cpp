// hx connect on a disk that refuses some of its files: each file that could
// not be written is named with its reason and the exit code is 1. A
// directory where the file belongs refuses the write as a full disk or a
// read-only root would (as root, permissions refuse nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hx_run.h"
#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

TEST(HxWriteFailures, EveryFileThatCouldNotBeWrittenIsNamedAndTheExitIsOne) {
  TempDir dir;
  WriteFile(dir / "accounts", "alice secret\n");
  std::vector<Child> servers;
  const int port = StartQuoteServer({HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--rate", "40"},
                                    dir, servers);
  ASSERT_NE(port, 0) << ReadFile(dir / "qs.err");
  TempDir root;
  auto hx = [&](const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (dir / "cfg") + " HX_PASSWORD=secret", "--root " + root.path() + " " + args);
  };
  const std::string connect = "connect --server 127.0.0.1:" + std::to_string(port) + " --user alice";
  ASSERT_EQ(hx(connect + " --seconds 0").exitCode, 0);
  const Result instruments = hx("instruments");
  std::string market, code;
  for (const std::string& l : Lines(instruments.out))
    if (Cell(l, 4) == "0") {
      market = Cell(l, 0);
      code = Cell(l, 1);
      break;
    }
  ASSERT_FALSE(code.empty()) << instruments.out;

  const std::vector<std::string> blocked = {root / "System/Market.dat", root / "DATA/Tavrel.dat",
                                            root / ("DATA/" + market + "/" + code + ".DAY")};
  for (const std::string& p : blocked) {
    std::filesystem::remove(p);
    std::filesystem::create_directories(p + "/in-the-way");
  }
  const Result r = hx(connect + " --watch " + code + " --history day --seconds 3");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  for (const std::string& p : blocked)
    EXPECT_NE(r.err.find("hx connect: cannot write " + p + ": Is a directory\n"), std::string::npos) << p << "\n" << r.err;
  // What could be written was.
  EXPECT_NE(r.err.find("markets: 6"), std::string::npos) << r.err;

  for (const std::string& p : blocked) std::filesystem::remove_all(p);
  const Result again = hx(connect + " --watch " + code + " --history day --seconds 3");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err.find("cannot write"), std::string::npos) << again.err;
  for (const std::string& p : blocked) EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
}

// A root without "Formula.sys" gets the shipped one; when it cannot be
// written there, the formula commands say so.
TEST(HxWriteFailures, TheShippedFormulasThatCannotBeCopiedAreNamed) {
  TempDir root;
  WriteFile(root / "System", "a file where the directory belongs");
  const Result r = RunHxWith("", "--root " + root.path() + " formula list");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("hx formula: cannot write " + (root / "System/Formula.sys") + ": Not a directory\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace hx::test
