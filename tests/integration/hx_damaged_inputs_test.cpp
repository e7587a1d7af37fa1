// A damaged input hx reads past is named on stderr and turns the exit code
// to 3: the output is complete as far as that file allows.
#include <gtest/gtest.h>

#include <string>

#include "hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// One market with one instrument and its day history.
void WriteSoundRoot(const TempDir& root) {
  Bytes market;
  market.i32(1).text("SHFE").text("SHFE").u8(0).text("").i64(1699999200).i64(1700008200).i64(1700010000)
      .i64(1700031600).count(0);
  WriteFile(root / "System/Market.dat", market.str());
  WriteFile(root / "System/SHFE.Mkt", Bytes().count(1).u32(0x00000001).fixed("cu", 18).u16(0).fixed("cu2601", 10).u8(0).str());
  WriteFile(root / "DATA/Tavrel.dat", Bytes().i32(0).str());
  WriteFile(root / "System/Formula.sys", ReadFile(HX_FORMULA_SYS));
}

// A formula file in every way but its first int32.
std::string WrongTagFormulaFile() { return Bytes().i32(-5).i32(1000).i32(0).u16(0xFFFF).str(); }

TEST(HxDamagedInputs, EachDamagedFileIsNamedAndTheExitIsThree) {
  const std::string shipped = ReadFile(HX_FORMULA_SYS);
  ASSERT_GT(shipped.size(), 100u);
  struct Case {
    const char* what;
    const char* file;  // relative to the root; "settings" is the user's value store
    std::string bytes;
    const char* command;
    const char* says;  // besides the file's path
  };
  const Case cases[] = {
      {"a truncated system formula file", "System/Formula.sys", shipped.substr(0, shipped.size() / 2),
       "formula list", "文件已损坏或不完整"},
      {"a user formula file with a wrong tag", "User/Formula.usr", WrongTagFormulaFile(), "formula list",
       "不是公式文件"},
      {"a system formula file with a wrong tag", "System/Formula.sys", WrongTagFormulaFile(),
       "formula compile --text C", "不是公式文件"},
      {"an empty Market.dat", "System/Market.dat", "", "connect --offline", "damaged"},
      {"a damaged settings file, off-line", "settings", "HXVALUES garbage", "connect --offline", "damaged"},
      {"a damaged settings file, series", "settings", "HXVALUES garbage",
       "series --market SHFE --code cu2601 --period day", "damaged"},
      {"a damaged settings file, formula eval", "settings", "HXVALUES garbage",
       "formula eval --text C --market SHFE --code cu2601", "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root, config;
    WriteSoundRoot(root);
    const std::string path = std::string(c.file) == "settings" ? config / "settings" : root / c.file;
    WriteFile(path, c.bytes);
    std::string configDir = config.path();
    configDir.pop_back();  // hx joins "/settings" to it
    const Result r = RunHxWith("HALVORIX_CONFIG_DIR=" + configDir, "--root " + root.path() + " " + c.command);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Reading never changes what it read.
    EXPECT_EQ(ReadFile(path), c.bytes);
  }
}

TEST(HxDamagedInputs, SoundFilesStillExitZero) {
  TempDir root, config;
  WriteSoundRoot(root);
  for (const char* command : {"formula list", "formula compile --text C", "connect --offline",
                              "series --market SHFE --code cu2601 --period day",
                              "formula eval --text C --market SHFE --code cu2601"}) {
    SCOPED_TRACE(command);
    const Result r = RunHxWith("HALVORIX_CONFIG_DIR=" + config.path(), "--root " + root.path() + " " + command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace hx::test
