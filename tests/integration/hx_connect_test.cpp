// hx connect against our quote server on loopback, directly and through a
// real SOCKS5 proxy (dante), with the model and the files checked afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/file_util.h"
#include "hx_run.h"
#include "servers.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {


// HxConnect gives each test one TempDir that holds the accounts file, the server's qs.err and the
// cfg directory shared by every Hx call, plus the list of server children that StartQuoteServer
// fills.
class HxConnect : public testing::Test {
 protected:
  void SetUp() override {
    // Every test logs in as alice, and the password written here is the same one Hx sends by
    // default. The file begins with a '#' header line.
    WriteFile(dir / "accounts", "# user password\nalice secret\n");
  }

  // Starts the quote server with extra switches; returns its port.
  int StartServer(const std::vector<std::string>& extra = {}) {
    // Port 0 leaves the choice of port to the server start, and the port in use comes back from
    // StartQuoteServer. Extra switches go after the fixed ones.
    std::vector<std::string> argv = {HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--rate", "40"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A return of 0 means the server did not come up. The failure is only recorded here, so
    // callers that need the server ASSERT on the port themselves.
    const int port = StartQuoteServer(argv, dir, servers);
    if (port == 0) ADD_FAILURE() << "the quote server did not start: " << ReadFile(dir / "qs.err");
    return port;
  }

  // The password travels in HX_PASSWORD, not on the command line, so only the refused-login test
  // passes a value other than the accounts file's. All calls in one test share dir/cfg.
  Result Hx(const std::string& root, const std::string& args, const std::string& password = "secret") {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + (dir / "cfg") + " HX_PASSWORD=" + password, "--root " + root + " " + args);
  }

  // Lives for the whole test, so qs.err can still be read after a failed start.
  TempDir dir;
  // Can hold several servers at once, as in the split-frames test.
  std::vector<Child> servers;
};



// The first futures instrument of the first market, as `hx instruments` lists it.
std::string FirstFutures(const std::string& instruments) {
  // Column 4 equal to "0" picks the row, and column 1 gives the code. An empty string comes back
  // when no row matches, and the caller asserts against that.
  for (const std::string& l : Lines(instruments))
    if (Cell(l, 4) == "0") return Cell(l, 1);
  return {};
}

TEST_F(HxConnect, LogsInReceivesTablesQuotesAndHistory) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  TempDir root;
  const std::string server = "--server 127.0.0.1:" + std::to_string(port) + " --user alice";

  // With --seconds 0, hx logs in, loads the tables and shuts down at once. That is enough for the
  // login and initialisation messages and the market count to reach stderr, and for the tables to
  // be saved.
  Result first = Hx(root.path(), "connect " + server + " --seconds 0");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  for (const char* text : {"开始登录", "初始化品种数据", "初始化结束", "markets: 6"})
    EXPECT_NE(first.err.find(text), std::string::npos) << text << "\n" << first.err;

  // The tables were saved as at shutdown: the off-line commands see them.
  Result instruments = Hx(root.path(), "instruments");
  ASSERT_EQ(instruments.exitCode, 0) << instruments.err;
  // The code to watch comes from the saved tables, so this step also checks that the off-line
  // instruments command reads what connect wrote.
  const std::string code = FirstFutures(instruments.out);
  ASSERT_FALSE(code.empty()) << instruments.out;
  // Lines()[1] is the first row after the header, and its cell 0 is the market passed to history
  // dump below.
  const std::string market = Cell(Lines(instruments.out)[1], 0);

  // For 3 seconds, quotes go to stdout as tab-separated rows under a fixed header. At least one
  // quote row is required, since the header alone makes size 1.
  Result watch = Hx(root.path(), "connect " + server + " --watch " + code + " --history day --seconds 3");
  ASSERT_EQ(watch.exitCode, 0) << watch.err;
  std::vector<std::string> rows = Lines(watch.out);
  ASSERT_GE(rows.size(), 2u) << watch.err;
  EXPECT_EQ(rows[0], "time\tcode\tlast\tvolume\topenInterest\tbid1\task1");
  // Each quote row must name the watched code and carry a non-empty last price in column 2.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(Cell(rows[i], 1), code);
    EXPECT_FALSE(Cell(rows[i], 2).empty()) << rows[i];
  }
  // Day history arrived and went to the local store.
  Result dump = Hx(root.path(), "history dump --market " + market + " --code " + code + " --period day");
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  // More than 200 lines shows that day history really arrived, not just a header.
  EXPECT_GT(Lines(dump.out).size(), 200u);
  // Today's trades were kept for an off-line start.
  EXPECT_TRUE(FileExists(root / "DATA/Tavrel.dat"));
}

TEST_F(HxConnect, RefusedLoginAndRefusedConnectShowTheirTexts) {
  const int port = StartServer();
  TempDir root;
  // "nope" replaces the default password, so the server refuses alice, and hx exits 1 with the
  // server's refusal text.
  Result wrong = Hx(root.path(), "connect --server 127.0.0.1:" + std::to_string(port) + " --user alice", "nope");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("用户名或密码错误"), std::string::npos) << wrong.err;

  // FreePort gives a port where nothing listens, so the TCP connect itself is refused. Both the
  // refusal text and the reconnect prompt must appear, and the exit is still 1.
  Result refused = Hx(root.path(), "connect --server 127.0.0.1:" + std::to_string(FreePort()) + " --user alice");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("连接被对方主动拒绝！"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("连接失败，是否重新连接?"), std::string::npos) << refused.err;

  // This root never received tables from a successful connect, so the off-line start fails because
  // its initialisation file is missing.
  Result offline = Hx(root.path(), "connect --offline");
  EXPECT_EQ(offline.exitCode, 1);
  EXPECT_NE(offline.err.find("初始化文件不存在，无法脱机运行"), std::string::npos);
}

TEST_F(HxConnect, ThroughASocks5Proxy) {
  // The proxy binary must exist and the test must run as root; otherwise the test is skipped, not
  // failed.
  if (::geteuid() != 0 || !FileExists("/usr/sbin/danted")) GTEST_SKIP() << "dante needs root and dante-server";
  const int port = StartServer();
  const int proxyPort = FreePort();
  TempDir proxyDir;
  // The last argument true starts a proxy that passes connects. The false start below gives the
  // refusing proxy that the later comment describes.
  Child dante = StartDante(proxyDir, proxyPort, true);
  // Waits until the proxy listens before hx uses it. On failure, the proxy's stderr log is shown.
  ASSERT_TRUE(PortOpen(proxyPort)) << ReadFile(proxyDir / "danted.err");
  TempDir root;
  const std::string server = "--server 127.0.0.1:" + std::to_string(port) + " --user alice";
  Result viaProxy = Hx(root.path(), "connect " + server + " --proxy 127.0.0.1:" + std::to_string(proxyPort) + " --seconds 0");
  EXPECT_EQ(viaProxy.exitCode, 0) << viaProxy.err;
  EXPECT_NE(viaProxy.err.find("markets: 6"), std::string::npos) << viaProxy.err;

  // The same proxy refusing every connect, and no proxy at all.
  dante.Stop();
  const int refusingPort = FreePort();
  TempDir refusingDir;
  Child refusing = StartDante(refusingDir, refusingPort, false);
  // Here hx reaches the proxy but is refused by it, which gives a different text from the
  // unreachable proxy below.
  Result refused = Hx(root.path(), "connect " + server + " --proxy 127.0.0.1:" + std::to_string(refusingPort));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Request failed, can't send data！"), std::string::npos) << refused.err;

  // A fresh free port has no proxy behind it, so the connect to the proxy itself fails.
  Result down = Hx(root.path(), "connect " + server + " --proxy 127.0.0.1:" + std::to_string(FreePort()));
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_NE(down.err.find("Can't connect to proxy server！"), std::string::npos) << down.err;
}

TEST_F(HxConnect, SplitFramesAndGarbageGiveTheSameModel) {
  const int clean = StartServer();
  // Both servers run at once on separate ports, and the messy one splits frames and adds garbage
  // bytes. Each is connected from its own root, a and b.
  const int messy = StartServer({"--split-frames", "--garbage"});
  TempDir a, b;
  ASSERT_EQ(Hx(a.path(), "connect --server 127.0.0.1:" + std::to_string(clean) + " --user alice --seconds 0").exitCode, 0);
  Result r = Hx(b.path(), "connect --server 127.0.0.1:" + std::to_string(messy) + " --user alice --seconds 0");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Result ia = Hx(a.path(), "instruments"), ib = Hx(b.path(), "instruments");
  // The instruments listing and Market.dat must match byte for byte, so neither frame splitting
  // nor garbage may reach the saved model.
  EXPECT_EQ(ia.out, ib.out);
  // More than 20 lines keeps the comparison from passing on two empty listings.
  EXPECT_GT(Lines(ia.out).size(), 20u);
  EXPECT_EQ(ReadFile(a / "System/Market.dat"), ReadFile(b / "System/Market.dat"));
}

}  // namespace
}  // namespace hx::test
