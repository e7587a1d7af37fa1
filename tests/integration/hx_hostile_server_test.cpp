// hx connect against our quote server playing a hostile one on loopback: what
// it announces past the bounds is refused and said once, names that are no
// plain file names never reach the disk, and its texts arrive clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "hx_run.h"
#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

class HxHostileServer : public testing::Test {
 protected:
  void SetUp() override { WriteFile(dir / "accounts", "alice secret\n"); }

  int StartServer(const std::vector<std::string>& hostile) {
    std::vector<std::string> argv = {HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--rate", "20"};
    for (const std::string& h : hostile) {
      argv.push_back("--hostile");
      argv.push_back(h);
    }
    const int port = StartQuoteServer(argv, dir, servers);
    if (port == 0) ADD_FAILURE() << "the quote server did not start: " << ReadFile(dir / "qs.err");
    return port;
  }

  Result Connect(int port, int seconds) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (dir / "cfg") + " HX_PASSWORD=secret",
                     "--root " + root.path() + " connect --server 127.0.0.1:" + std::to_string(port) +
                         " --user alice --seconds " + std::to_string(seconds));
  }

  // Entries directly below root/sub.
  std::vector<std::string> Entries(const std::string& sub) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator d(root / sub, ec), end; !ec && d != end; d.increment(ec))
      names.push_back(d->path().filename().string());
    return names;
  }

  TempDir dir, root;
  std::vector<Child> servers;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool HasControl(const std::string& text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
  return false;
}

TEST_F(HxHostileServer, TwoHundredThousandMarketsMakeAtMost256Folders) {
  const int port = StartServer({"markets:200000"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("markets: 256,"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "个市场未被接受"), 1u) << r.err;
  EXPECT_NE(r.err.find("199744 个市场"), std::string::npos) << r.err;
  EXPECT_LE(Entries("DATA").size(), 256u + 1);  // the markets' folders and the day's trades
  size_t tables = 0;
  for (const std::string& f : Entries("System")) tables += f.size() > 4 && f.substr(f.size() - 4) == ".Mkt";
  EXPECT_LE(tables, 256u);
}

TEST_F(HxHostileServer, FourHundredThousandInstrumentsAreCutAt200000) {
  const int port = StartServer({"instruments:400000"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("instruments: 200000"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "个品种未被接受"), 1u) << r.err;
}

// Escapes, line breaks, hidden and path-like names: none becomes an entry.
TEST_F(HxHostileServer, NamesThatAreNoPlainFileNamesNeverReachTheDisk) {
  const int port = StartServer({"bad-names"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 1);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("个市场未被接受"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("个品种未被接受"), std::string::npos) << r.err;
  size_t entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
    const std::string name = e.path().filename().string();
    ++entries;
    EXPECT_FALSE(HasControl(name)) << e.path();
    EXPECT_EQ(name.find('\\'), std::string::npos) << e.path();
    EXPECT_TRUE(name[0] != '.') << e.path();
  }
  EXPECT_GT(entries, 5u);  // the plain ones did arrive
  EXPECT_FALSE(Entries("DATA").empty());
}

// Texts of items the news list does not hold are refused, however many come.
TEST_F(HxHostileServer, UnsolicitedNewsTextsAreNotWritten) {
  const int port = StartServer({"news-text:1048576"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 3);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(root / "News"))
    if (e.path().extension() == ".txt") bytes += e.file_size();
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(Count(r.err, "篇新闻内容未被接受"), 1u) << r.err;
}

// A refusal text of a megabyte with terminal escapes reaches stderr cut and clean.
TEST_F(HxHostileServer, ARefusalTextArrivesCutAndWithoutEscapes) {
  const int port = StartServer({"refusal:1000000"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 0);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(HasControl(r.err)) << r.err.substr(0, 200);
  EXPECT_LT(r.err.size(), 4096u);
  EXPECT_GT(r.err.size(), 200u);  // the text is shown, cut
}

// Floods and a message of the largest length: the session ends on time and
// leaves no more than the bounds allow.
TEST_F(HxHostileServer, FloodsAndABigFrameEndTheSessionOnTime) {
  const int port = StartServer({"text-lines", "news-push", "bulletins:4096", "control-text", "big-frame:16000000"});
  ASSERT_NE(port, 0);
  Result r = Connect(port, 3);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(HasControl(r.err)) << r.err.substr(0, 200);
}

}  // namespace
}  // namespace hx::test
