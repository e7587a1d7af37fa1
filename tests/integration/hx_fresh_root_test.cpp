// hx on a data directory it has never seen: the formula commands find the
// system formulas shipped beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hx_run.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

namespace fs = std::filesystem;

bool ListsMacd(const std::string& out) { return out.find("\n0\tMACD\t") != std::string::npos; }

TEST(HxFreshRoot, FormulaCommandsFindTheShippedFormulas) {
  TempDir dir;
  const std::string fresh = dir / "fresh";  // does not exist yet
  const Result list = RunHxWith("", "--root " + fresh + " formula list");
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(ListsMacd(list.out)) << list.out;
  EXPECT_EQ(ReadFile(fresh + "/System/Formula.sys"), ReadFile(HX_FORMULA_SYS));

  const Result show = RunHxWith("", "--root " + fresh + " formula show MACD");
  EXPECT_EQ(show.exitCode, 0) << show.err;
}

// Without --root and $HALVORIX_HOME the program's directory is the root; an
// hx copied into <prefix>/bin beside <prefix>/share/halvorix gives it the formulas.
TEST(HxFreshRoot, TheProgramDirectoryAsRootGetsThemToo) {
  TempDir prefix;
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/halvorix");
  fs::copy_file(HX_BINARY, prefix / "bin/hx");
  fs::copy_file(HX_FORMULA_SYS, prefix / "share/halvorix/Formula.sys");

  TempDir tmp;
  const std::string cmd = "cd " + tmp.path() + " && env -u HALVORIX_HOME TZ=Asia/Shanghai " + (prefix / "bin/hx") +
                          " formula list >" + (tmp / "out") + " 2>" + (tmp / "err") + " </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(tmp / "err");
  EXPECT_TRUE(ListsMacd(ReadFile(tmp / "out"))) << ReadFile(tmp / "out");
  EXPECT_EQ(ReadFile(prefix / "bin/System/Formula.sys"), ReadFile(HX_FORMULA_SYS));
}

}  // namespace
}  // namespace hx::test
