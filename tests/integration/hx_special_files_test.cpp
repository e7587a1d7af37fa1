// A FIFO where a data file belongs must not hang hx: it is refused like a
// damaged file and stays where the user put it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

struct Outcome {
  int exitCode;
  std::string err;
};

// A hang ends in timeout's kill and exit code 124 or 137, failing the test
// instead of blocking the run.
Outcome RunHxBounded(const std::string& args) {
  TempDir tmp;
  const std::string cmd = "TZ=Asia/Shanghai timeout -k 10 120 " + std::string(HX_BINARY) + " " + args + " >" +
                          (tmp / "out") + " 2>" + (tmp / "err") + " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(tmp / "err")};
}

// One market with one instrument, its trades file, a user block and a day file.
void WriteRoot(const TempDir& root) {
  Bytes market;
  market.i32(1).text("SHFE").text("SHFE").u8(0).text("").i64(1699999200).i64(1700008200).i64(1700010000)
      .i64(1700031600).count(0);
  WriteFile(root / "System/Market.dat", market.str());
  Bytes mkt;
  mkt.count(1).u32(0x00000001).fixed("cu", 18).u16(0).fixed("cu2601", 10).u8(0);
  WriteFile(root / "System/SHFE.Mkt", mkt.str());
  WriteFile(root / "DATA/Tavrel.dat", Bytes().i32(0).str());
  WriteFile(root / "User/Self.typ", Bytes().text("\xD7\xD4\xD1\xA1\xB0\xE5\xBF\xE9").i32(0).count(1).text("Mine").str());
  WriteFile(root / "Block/Mine.Blk", Bytes().text("Mine").text("").i32(0).i32(0).count(1).u32(0x00000001).str());
  WriteFile(root / "DATA/SHFE/cu2601.DAY", "");
}

TEST(HxSpecialFiles, AFifoIsRefusedPromptlyAndLeftInPlace) {
  struct Case {
    const char* file;
    std::string command;  // {} stands for the file's path
    int exitCode;
    std::string message;  // {} stands for the file's path
  };
  const Case cases[] = {
      {"DATA/Tavrel.dat", "instruments", 3, "hx: damaged: {}: cannot be read\n"},
      {"Block/Mine.Blk", "blocks", 3, "hx: damaged: {}: cut off or damaged\n"},
      {"User/Self.typ", "blocks", 3, "hx: damaged: {}: cut off or damaged"},
      {"System/SHFE.Mkt", "instruments", 3, "hx: damaged: {}: cannot be read\n"},
      {"System/Market.dat", "markets", 1, "hx: damaged: {}: cannot be read\n"},
      {"DATA/SHFE/cu2601.DAY", "history info {}", 1, "cannot open {}"},
  };
  auto fill = [](std::string text, const std::string& path) {
    const size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, path);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir root;
    WriteRoot(root);
    const std::string path = root / c.file;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    const Outcome o = RunHxBounded("--root " + root.path() + " " + fill(c.command, path));
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_NE(o.err.find(fill(c.message, path)), std::string::npos) << o.err;
    struct stat st {};
    EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_NE(::lstat((path + ".damaged").c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace hx::test
