/*
 * Drives the login dialog's session one tick at a time against a real loopback server played by
 * the test itself. Rig wires store, hub, protocol, poll loop and socket connection together and
 * turns every UI callback into a text event, so a test can compare the whole trail the dialog
 * shows. Because ticks are explicit, the per-stage timeouts (100 connect ticks, 1000 login ticks,
 * 2000 table ticks) are counted exactly, and the server side reads and writes only while the
 * client's loop is turned by the waiting helpers. Later groups cover launch and proxy options,
 * offline start, the main window's disconnect and reconnect helpers, and the network page written
 * back to Servers.ini.
 */
#include "net/login_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "net/loopback.h"
#include "net/protocol_world.h"

namespace hx {
namespace {

using test::Bytes;
using test::Fd;
using test::kLoopbackBoundMs;
using test::Listener;
using test::LoginReply;
using test::Msg;
using test::ReadN;
using test::RefusingPort;
using test::WriteAll;

const std::string kZhangSanGbk = "\xD5\xC5\xC8\xFD";  // 张三
const std::string kPasswordGbk = "\xC3\xDC\xC2\xEB";  // 密码

// Expected 62-byte login request: the header for type 0x0001 with its sequence, two zero bytes,
// user and password each fixed to 20 bytes, the constant 0x00005000, then the environment. The
// strings must already be GBK, since that is what the session has to send for text typed as UTF-8.
std::string LoginBytes(uint16_t sequence, const std::string& userGbk, const std::string& passwordGbk,
                       int32_t environment) {
  return test::Request(0x0001, 62, sequence)
      .u16(0)
      .fixed(userGbk, 20)
      .fixed(passwordGbk, 20)
      .u32(0x00005000)
      .i32(environment)
      .str();
}

// What the quote server sends until the instrument tables are in.
std::string InitialTables() {
  // Every time in the market record falls on one fixed test day; only hour and minute differ.
  auto at = [](int h, int mi) { return test::Local(2024, 3, 4, h, mi); };
  // Market table message: a count of 1, then one market record.
  const std::string markets =
      Msg(0x1001, Bytes().i32(1).raw(test::MarketRecord("SHFE market", "SHFE", at(9, 0), at(11, 30), at(13, 30),
                                                        at(15, 0))).str());
  // Instrument list goes through test::Packed with type 0x1002: a time, a count of 1 and one
  // instrument with key 1.
  const std::string list =
      test::Packed(0x1002, Bytes()
                               .i32(static_cast<int32_t>(at(8, 55)))
                               .i32(1)
                               .raw(test::InstrumentRecord(1, "cu2405", "\xBB\xA6\xCD\xAD", 0, 0, 1, 1, 1))
                               .str());
  // Both messages go out in one write; tests wait for store.initDone after sending them.
  return markets + list;
}

// Always the loopback address, so the test's Listener or RefusingPort on that port is what gets
// the connect.
ServerEntry Entry(int port, const std::string& name = "S") { return ServerEntry{name, "127.0.0.1", port}; }

// Counts OnReconnect per observer so the reconnect table can check both watchers; data is ignored.
class CountingObserver : public DataObserver {
 public:
  using DataObserver::DataObserver;
  int reconnects = 0;
  void OnData(const void*, uint32_t) override {}
  void OnReconnect() override { ++reconnects; }
};

// The login dialog's world: a store, a protocol, a real socket on a poll
// loop, and a dialog that writes down what it is asked to show.
struct Rig {
  test::TempDir dir;
  AppPaths paths;
  InstrumentStore store;
  MarketDataHub hub;
  Protocol protocol;
  PollLoop loop;
  SocketConnection conn{loop, protocol};
  ServerSettings settings;
  std::vector<std::string> events;
  std::deque<bool> answers;  // for the questions, in order; No when empty
  std::function<void()> duringBox;  // what the host's loop does while a box is open
  // Counts onConnectionLost calls; the user's own disconnect must leave it at 0.
  int lost = 0;
  // Built lazily by Session(), so a test can fill settings before the session reads them.
  std::unique_ptr<LoginSession> session;

  // Members are initialised in declaration order, which is the dependency order: paths from dir,
  // store from paths, hub from store, protocol from both, and conn (a default member initializer)
  // from loop and protocol.
  Rig() : paths(test::PreparedPaths(dir)), store(paths), hub(store), protocol(store, hub) {
    // A fixed clock keeps anything the store stamps independent of the wall time.
    store.clock = [] { return test::TestNow(); };
    conn.onConnectionLost = [this] { ++lost; };
  }

  // The session reads settings when it is built; in the dirty-flag test its user comes from the
  // UID just loaded.
  LoginSession& Session() {
    if (!session) {
      LoginUi ui;
      ui.status = [this](const std::string& t) { events.push_back("status " + t); };
      // duringBox runs before the answer is taken, imitating the host loop that keeps turning
      // while a modal question is open.
      ui.ask = [this](const std::string& title, const std::string& text) {
        events.push_back("ask " + title + "|" + text);
        if (duringBox) duringBox();
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
      };
      // Same hook as for questions, so a test can watch what the socket does while a message box
      // is up.
      ui.messageBox = [this](const std::string& t) {
        events.push_back("box " + t);
        if (duringBox) duringBox();
      };
      ui.warning = [this](const std::string& title, const std::string& t) {
        events.push_back("warning " + title + "|" + t);
        if (duringBox) duringBox();
      };
      ui.selectServer = [this](int i) { events.push_back("select " + std::to_string(i)); };
      // accepted means the dialog ended with the program going on; cancelled means it ended
      // without.
      ui.close = [this](bool accepted) { events.push_back(accepted ? "close accepted" : "close cancelled"); };
      ui.timer = [this](bool on) { events.push_back(on ? "timer on" : "timer off"); };
      session = std::make_unique<LoginSession>(settings, conn, protocol, store, std::move(ui));
    }
    return *session;
  }

  // Each tick goes through Session(), so ticking also builds the session if needed.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Session().Tick();
  }
  // Clears after the move because a moved-from vector is only guaranteed valid, not empty.
  std::vector<std::string> Take() {
    std::vector<std::string> e = std::move(events);
    events.clear();
    return e;
  }
  // True once done holds; false if kLoopbackBoundMs passes first while the loop turns.
  bool Until(const std::function<bool()>& done) { return loop.RunUntil(done, kLoopbackBoundMs); }
  // One instrument (key 1) in market 0.
  InstrumentInfo* Copper() {
    // Market with all times 0, then instrument key 1 in market index 0.
    store.AddMarketsFromServer({ServerMarketRecord{"SHFE market", "SHFE", 0, 0, 0, 0}});
    ServerInstrumentRecord rec;
    rec.key = 1;
    rec.code = "cu2405";
    store.AddInstrumentsFromServer(0, {rec});
    // Null if the store did not take the record; callers assert on it.
    return store.FindByKey(1);
  }

  // "连接" on the current server, `ticks` ticks while the connect is under
  // way, then the connect and the tick that sends the login.
  Fd ReachLogin(const Listener& server, int ticks = 0) {
    Session().ConnectAction();
    Ticks(ticks);
    // Accept turns the loop, which lets the non-blocking connect complete on the client side.
    Fd peer = server.Accept(loop);
    EXPECT_TRUE(Until([&] { return conn.connected; })) << conn.message;
    // The login request goes out on the first tick after connected, not on the connect itself.
    Session().Tick();
    EXPECT_EQ(ReadN(loop, peer.get(), 62).size(), 62u);
    // Stage 1 is waiting for the login reply.
    EXPECT_EQ(Session().stage(), 1);
    return peer;
  }
  // Then `ticks` ticks waiting for the reply, the accepted login and the tick
  // that asks for the tables.
  Fd ReachTables(const Listener& server, int ticks = 0) {
    Fd peer = ReachLogin(server);
    Ticks(ticks);
    // Reply code 1 with an empty text is an accepted login.
    WriteAll(peer.get(), LoginReply(1, std::string(1, '\0')));
    EXPECT_TRUE(Until([&] { return conn.loggedIn; }));
    Session().Tick();
    // 22 bytes is the table request the session sends once logged in; stage 2 waits for the
    // tables.
    EXPECT_EQ(ReadN(loop, peer.get(), 22).size(), 22u);
    EXPECT_EQ(Session().stage(), 2);
    return peer;
  }
};

// rfind from position 0 only matches at the start, so "box " matches "box refused" but not text
// that merely contains it.
bool Contains(const std::vector<std::string>& events, const std::string& prefix) {
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- the stages

TEST(LoginSession, StagesInOrderWithTheRequestsTheServerSees) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  LoginSession& s = r.Session();
  // Typed as UTF-8; ConnectAction must store GBK in settings.uid and settings.pwd.
  s.user = "张三";  // typed, UTF-8
  s.password = "密码";
  s.networkEnvironment = 2;

  s.Start();
  s.ConnectAction();
  EXPECT_EQ(r.settings.uid, kZhangSanGbk);
  EXPECT_EQ(r.settings.pwd, kPasswordGbk);
  EXPECT_EQ(r.settings.networkEnvironment, 2);
  s.Tick();  // the loop has not run: still connecting
  Fd peer = server.Accept(r.loop);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(r.Until([&] { return r.conn.connected; }));
  std::string early;
  // Non-blocking read: an empty string proves nothing had been sent yet.
  test::ReadAvailable(peer.get(), early);
  EXPECT_EQ(early, "") << "the login goes out on the tick, not on the connect";

  s.Tick();
  // First request of the connection carries sequence 0.
  EXPECT_EQ(ReadN(r.loop, peer.get(), 62), LoginBytes(0, kZhangSanGbk, kPasswordGbk, 2));
  s.Tick();
  WriteAll(peer.get(), LoginReply(1, std::string(1, '\0')));
  ASSERT_TRUE(r.Until([&] { return r.conn.loggedIn; }));
  s.Tick();
  // The table request carries sequence 1, the next after the login.
  EXPECT_EQ(ReadN(r.loop, peer.get(), 22), test::InitRequestBytes(1));
  s.Tick();  // tables not in yet
  WriteAll(peer.get(), InitialTables());
  ASSERT_TRUE(r.Until([&] { return r.store.initDone; }));
  s.Tick();

  // The whole UI trail in order: the timer starts with the connect and stops before the dialog
  // closes accepted.
  EXPECT_EQ(r.Take(), (std::vector<std::string>{
                          "status 欢迎使用我们的软件",
                          "timer on",
                          "status 正在连接服务器",
                          "status 开始登录",
                          "status 正在登录",
                          "status 初始化品种数据",
                          "status 初始化结束",
                          "timer off",
                          "close accepted",
                      }));
  EXPECT_FALSE(s.timerRunning());
  // The connection is left open and logged in for the main window after the dialog closes.
  EXPECT_TRUE(r.conn.connected);
  EXPECT_TRUE(r.conn.loggedIn);
}

// ConnectAction plus 98 ticks, then the tick that sees the connection is the 99th, still inside
// the 100-tick bound.
TEST(LoginSession, ConnectionAtTick99IsNotTimedOut) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  r.Session().ConnectAction();
  r.Ticks(98);
  Fd peer = server.Accept(r.loop);
  ASSERT_TRUE(r.Until([&] { return r.conn.connected; }));
  r.Session().Tick();
  EXPECT_EQ(ReadN(r.loop, peer.get(), 62).size(), 62u);
  EXPECT_FALSE(Contains(r.events, "ask "));
  EXPECT_EQ(r.Session().stage(), 1);
  // The tick that sends the login restarts the counter for the login stage.
  EXPECT_EQ(r.Session().counter(), 0);
}

TEST(LoginSession, HundredTicksWithoutAConnectionTimeOutAndYesRetriesTheOnlyServer) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  r.Session().ConnectAction();
  // 99 ticks pass quietly; the 100th is the timeout.
  r.Ticks(99);  // the loop never runs: the connect never reports
  EXPECT_FALSE(Contains(r.events, "ask "));
  r.Take();

  // One Yes: with a single server a retry goes back to that same server.
  r.answers = {true};
  r.Session().Tick();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{
                          "status 正在连接服务器",
                          "timer off",
                          "status 连接服务器失败",
                          "ask 连接服务器失败|连接超时,连接失败，是否重新连接?",
                          "timer on",
                      }));
  // A retry restarts the counter and keeps curServer at 0.
  EXPECT_EQ(r.Session().counter(), 0);
  EXPECT_EQ(r.settings.curServer, 0);

  // Both attempts went to the one server; the first was given up.
  Fd first = server.Accept(r.loop);
  Fd second = server.Accept(r.loop);
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(second.valid());
  ASSERT_TRUE(r.Until([&] { return r.conn.connected; }));
  EXPECT_TRUE(test::PeerClosed(r.loop, first.get()));
  r.Session().Tick();
  EXPECT_EQ(ReadN(r.loop, second.get(), 62).size(), 62u);
}

TEST(LoginSession, RefusedConnectAsksByTheNumberOfServersAndNoLeavesTheDialogWaiting) {
  // Bound but not listening, each port refuses at once, so the failure comes without waiting for
  // the timeout.
  RefusingPort a, b, c;
  const int ports[] = {a.port(), b.port(), c.port()};
  const std::string refused = "连接被对方主动拒绝！\n";
  const struct {
    size_t servers;
    std::string question;
  } cases[] = {
      {0, "指定的地址是无效地址！\n,连接失败，是否重新连接?"},  // no server: no address
      {1, refused + ",连接失败，是否重新连接?"},
      {2, refused + ",是否连接下一个服务器?"},
      {3, refused + ",是否连接下一个服务器?"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.servers);
    Rig r;
    for (size_t i = 0; i < k.servers; ++i) r.settings.servers.push_back(Entry(ports[i]));
    // Start on the last server so the "next server" question has to wrap around.
    r.settings.curServer = k.servers > 0 ? static_cast<int>(k.servers) - 1 : 0;
    const int current = r.settings.curServer;
    r.Session().ConnectAction();
    // A refused connect shows up only as a non-empty conn.message.
    ASSERT_TRUE(r.Until([&] { return !r.conn.message.empty(); }));
    r.Take();
    r.Session().Tick();
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"status 正在连接服务器", "timer off", "status 连接服务器失败",
                                                  "ask 连接服务器失败|" + k.question}));
    // The session takes the message, leaving conn.message empty.
    EXPECT_EQ(r.conn.message, "") << "the text is taken";
    EXPECT_FALSE(r.Session().timerRunning());
    // With no queued answer the question gets No: later ticks and loop turns post nothing and
    // curServer stays put.
    r.Ticks(3);
    r.loop.RunOnce(5);
    EXPECT_EQ(r.Take(), std::vector<std::string>{});
    EXPECT_EQ(r.settings.curServer, current);
  }
}

TEST(LoginSession, YesWithThreeServersAtIndexTwoConnectsToServerZero) {
  Rig r;
  Listener zero;
  RefusingPort one, two;
  // Only index 0 listens; the refusing ports make failure from index 2 immediate.
  r.settings.servers = {Entry(zero.port(), "A"), Entry(one.port(), "B"), Entry(two.port(), "C")};
  r.settings.curServer = 2;
  r.Session().ConnectAction();
  ASSERT_TRUE(r.Until([&] { return !r.conn.message.empty(); }));
  r.Take();
  r.answers = {true};
  r.Session().Tick();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"status 正在连接服务器", "timer off", "status 连接服务器失败",
                                                "ask 连接服务器失败|连接被对方主动拒绝！\n,是否连接下一个服务器?",
                                                "select 0", "timer on"}));
  EXPECT_EQ(r.settings.curServer, 0);
  Fd peer = zero.Accept(r.loop);
  ASSERT_TRUE(peer.valid());
  EXPECT_TRUE(r.Until([&] { return r.conn.connected; }));
}

TEST(LoginSession, RefusedLoginShowsTheReasonAndLeavesTheDialogOpen) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  // Reply code 0 is a refusal; its text follows as NUL-terminated GBK.
  Fd peer = r.ReachLogin(server);
  r.Take();
  // 用户名或密码错误, as the server sends it
  WriteAll(peer.get(), LoginReply(0, std::string("\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\0", 17)));
  ASSERT_TRUE(r.Until([&] { return !r.conn.message.empty(); }));
  r.Session().Tick();
  // The reason is shown in a box and then kept as the status.
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"status 正在登录", "timer off", "box 用户名或密码错误",
                                                "status 用户名或密码错误"}));
  // The refusal closes the socket and clears both flags.
  EXPECT_FALSE(r.conn.connected);
  EXPECT_FALSE(r.conn.loggedIn);
  EXPECT_EQ(r.conn.message, "");
  EXPECT_TRUE(test::PeerClosed(r.loop, peer.get()));

  // Still open: "连接" again reaches the server.
  r.Session().ConnectAction();
  EXPECT_TRUE(server.Accept(r.loop).valid());
  EXPECT_FALSE(Contains(r.events, "close"));
}

// A hostile server keeps sending after its refusal; while the box is up the
// loop turns, but nothing of that reaches the program.
TEST(LoginSession, NothingIsReadWhileTheRefusalBoxIsOpen) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  Fd peer = r.ReachLogin(server);
  int bulletins = 0;
  r.protocol.hooks.bulletin = [&](const std::string&) { ++bulletins; };
  // A refusal followed by 2000 bulletins (type 0x0005: 16 zero bytes, then a NUL-terminated text);
  // the bulletin hook counts how many are parsed.
  std::string flood = LoginReply(0, std::string("refused\0", 8));
  const int sent = 2000;
  for (int i = 0; i < sent; ++i) flood += Msg(0x0005, Bytes().raw(std::string(16, '\0')).raw("notice").u8(0).str());
  WriteAll(peer.get(), flood);
  ASSERT_TRUE(r.Until([&] { return !r.conn.message.empty(); }));
  const int before = bulletins;
  ASSERT_LT(before, sent);  // most of it still waits in the kernel

  int duringTheBox = -1;
  bool paused = false;
  // Turns the loop 50 rounds while the refusal box is open, recording any bulletins that got
  // through and whether reading was paused.
  r.duringBox = [&] {
    for (int i = 0; i < 50; ++i) r.loop.RunOnce(2);
    duringTheBox = bulletins - before;
    paused = r.conn.readingPaused();
  };
  r.Session().Tick();
  EXPECT_TRUE(Contains(r.events, "box refused"));
  EXPECT_EQ(duringTheBox, 0);
  EXPECT_TRUE(paused);
  // The answer ended the session: the rest is never read.
  EXPECT_FALSE(r.conn.readingPaused());
  EXPECT_FALSE(r.conn.connected);
  for (int i = 0; i < 20; ++i) r.loop.RunOnce(2);
  EXPECT_EQ(bulletins, before);
}

TEST(LoginSession, LoginTimesOutAfter1000TicksOfItsOwn) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  // 50 ticks spent connecting; the login counter starts at 0 on the tick that sent the login.
  Fd peer = r.ReachLogin(server, 50);  // ticks of the connect stage do not count
  // 999 waiting ticks are quiet; the next is the 1000th and times out.
  r.Ticks(999);
  EXPECT_FALSE(Contains(r.events, "box "));
  r.Take();
  r.Session().Tick();
  EXPECT_EQ(r.Take(),
            (std::vector<std::string>{"status 正在登录", "timer off", "box 登录超时", "status 登录服务器失败"}));
  EXPECT_FALSE(r.conn.connected);
  EXPECT_TRUE(test::PeerClosed(r.loop, peer.get()));
}

TEST(LoginSession, TablesTimeOutAfter2000TicksOfTheirOwn) {
  Rig r;
  Listener server;
  r.settings.servers = {Entry(server.port())};
  // 500 ticks spent waiting for the login reply do not count toward the tables bound.
  Fd peer = r.ReachTables(server, 500);
  r.Ticks(1999);
  EXPECT_FALSE(Contains(r.events, "box "));
  r.Take();
  r.Session().Tick();
  // The tables stage posts no status of its own before giving up.
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer off", "box 初始化超时", "status 初始化失败"}));
  // A tables timeout logs out and closes as well.
  EXPECT_FALSE(r.conn.loggedIn);
  EXPECT_FALSE(r.conn.connected);
  EXPECT_TRUE(test::PeerClosed(r.loop, peer.get()));
  EXPECT_FALSE(r.Session().timerRunning());
}

// The dialog goes away once it closes; the protocol keeps running.
TEST(LoginSessionDeathTest, LoginReplyAfterTheSessionIsGoneTouchesNothingFreed) {
  // The threadsafe style runs the child as a fresh run of the test binary instead of a fork of
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A reply fed to the protocol after the session is destroyed must not reach the freed session;
  // any crash would change the exit code from 0.
  EXPECT_EXIT(
      {
        Rig r;
        r.Session();
        r.session.reset();
        const std::string reply = LoginReply(0, std::string("late\0", 5));
        r.protocol.FeedReceivedBytes(reply.data(), reply.size());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- start

TEST(LoginSession, LaunchConnConnectsWithoutAKeyPress) {
  // launchConn 1 makes Start begin the connect and the timer with no user action; 0 leaves both
  // idle.
  for (int launch : {0, 1}) {
    SCOPED_TRACE(launch);
    Rig r;
    Listener server;
    r.settings.servers = {Entry(server.port())};
    r.settings.launchConn = launch;
    r.Session().Start();
    EXPECT_EQ(r.Session().timerRunning(), launch == 1);
    // ConnectionArrives turns the loop up to 20 rounds of 5 ms.
    EXPECT_EQ(server.ConnectionArrives(r.loop), launch == 1);
  }
}

TEST(LoginSession, UseProxyOneGoesThroughTheProxy) {
  for (int useProxy : {0, 1}) {
    SCOPED_TRACE(useProxy);
    Rig r;
    Listener server, proxy;
    r.settings.servers = {Entry(server.port())};
    r.settings.useProxy = useProxy;
    r.settings.proxyIp = "127.0.0.1";
    r.settings.proxyPort = proxy.port();
    r.Session().ConnectAction();
    if (useProxy == 1) {
      Fd p = proxy.Accept(r.loop);
      ASSERT_TRUE(p.valid());
      // SOCKS5 greeting: version 5, one method, no authentication.
      EXPECT_EQ(ReadN(r.loop, p.get(), 3), std::string("\x05\x01\x00", 3));
      WriteAll(p.get(), std::string("\x05\x00", 2));
      const std::string request = std::string("\x05\x01\x00\x01\x7F\x00\x00\x01", 8) +
                                  Bytes().u8(static_cast<unsigned>(server.port()) >> 8).u8(server.port()).str();
      EXPECT_EQ(ReadN(r.loop, p.get(), request.size()), request);
      // The proxy never forwards, so the server itself sees nothing.
      EXPECT_FALSE(server.HasPending());
    } else {
      EXPECT_TRUE(server.Accept(r.loop).valid());
      EXPECT_FALSE(proxy.HasPending());
    }
  }
}

TEST(LoginSession, DirtyFlagWritesServersIniOnConnect) {
  Rig r;
  const std::string ini = r.dir / "System/Servers.ini";
  const std::string original =
      "[HQ_SERVER]\r\nServer_Num=0\r\nCur_Server=0\r\nUID=old\r\nPWD=\r\nSave_Pwd=0\r\nNetwork_Environment=0\r\n";
  test::WriteFile(ini, original);
  ASSERT_TRUE(r.settings.Load(ini, r.dir / "private/credentials"));
  LoginSession& s = r.Session();
  // The session took UID from the settings loaded just before it was built.
  EXPECT_EQ(s.user, "old");
  s.user = "张三";
  s.networkEnvironment = 1;

  s.dirty = false;
  s.ConnectAction();
  // Without the dirty flag the file is byte for byte unchanged.
  EXPECT_EQ(test::ReadFile(ini), original);

  s.dirty = true;
  s.ConnectAction();
  IniFile written;
  written.Parse(test::ReadFile(ini));
  // With it, UID is written as GBK and the environment as typed.
  EXPECT_EQ(written.GetString("HQ_SERVER", "UID"), kZhangSanGbk);
  EXPECT_EQ(written.GetInt("HQ_SERVER", "Network_Environment"), 1);
}

TEST(LoginSession, OfflineRunsOnLocalDataOrEndsTheProgram) {
  enum Local { kNothing, kInitDone, kMarkets, kMarketFile };
  const struct {
    Local local;
    std::vector<std::string> events;
  } cases[] = {
      {kInitDone, {"close accepted"}},
      {kMarkets, {"close accepted"}},
      {kMarketFile, {"close accepted"}},
      {kNothing, {"warning 系统提示|初始化文件不存在，无法脱机运行", "close cancelled"}},
  };
  const ServerMarketRecord market{"SHFE market", "SHFE", 0, 0, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    Rig r;
    if (c.local == kInitDone) r.store.initDone = true;
    if (c.local == kMarkets) r.store.AddMarketsFromServer({market});
    if (c.local == kMarketFile) {
      // A separate store saves its files to the same paths, so the session finds them on disk.
      InstrumentStore earlier(r.paths);  // an earlier run left its files
      earlier.clock = [] { return test::TestNow(); };
      earlier.AddMarketsFromServer({market});
      ASSERT_TRUE(earlier.SaveAll());
    }
    r.Session().OfflineAction();
    EXPECT_EQ(r.Take(), c.events);
    // initDone ends false in every case, including the one that set it.
    EXPECT_FALSE(r.store.initDone);
  }
}

// ---------------------------------------------------------------- main window

TEST(LoginSession, DisconnectClosesClearsAndResetsTheRequestFlags) {
  Rig r;
  Listener server;
  // Connected directly, without a session, as the main window's connection would be.
  r.conn.Connect("127.0.0.1", server.port(), ProxySettings{});
  Fd peer = server.Accept(r.loop);
  ASSERT_TRUE(r.Until([&] { return r.conn.connected; }));
  r.conn.loggedIn = true;
  CountingObserver view(r.hub);
  InstrumentInfo* inst = r.Copper();
  ASSERT_NE(inst, nullptr);
  r.hub.Watch(view, *inst);
  r.hub.RequestData({inst}, kMsgQuotes);
  // RequestData marks the entry as having quotes requested; the disconnect must clear that.
  ASSERT_TRUE(r.hub.EntryOf(1)->quotesRequested);

  DisconnectServer(r.conn, r.hub);
  EXPECT_FALSE(r.conn.loggedIn);
  EXPECT_FALSE(r.conn.connected);
  EXPECT_FALSE(r.hub.EntryOf(1)->quotesRequested);
  EXPECT_TRUE(test::PeerClosed(r.loop, peer.get()));
  EXPECT_EQ(r.lost, 0) << "the user's own disconnect asks nothing";
  EXPECT_EQ(view.reconnects, 0);
}

TEST(LoginSession, ReconnectRunsTheLoginAgainOnlyWhenLoggedOut) {
  // The login runs only when logged out; observers hear OnReconnect only when it ends accepted and
  // logged in; a flag set while the dialog ran survives only when no login resulted.
  const struct {
    const char* name;
    bool loggedIn;     // before the command
    bool accepted;     // how the login dialog ends
    bool logsIn;       // whether it logged in
    bool loginRuns;
    int reconnects;    // OnReconnect per observer
    bool flagsAfter;   // a flag set while the dialog ran is still set
  } cases[] = {
      {"already logged in", true, true, true, false, 0, false},
      {"logged in again", false, true, true, true, 1, false},
      {"accepted off-line", false, true, false, true, 0, true},
      {"cancelled", false, false, false, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    CountingObserver a(r.hub), b(r.hub);
    InstrumentInfo* inst = r.Copper();
    ASSERT_NE(inst, nullptr);
    r.hub.Watch(a, *inst);
    r.hub.RequestData({inst}, kMsgQuotes);
    r.conn.loggedIn = c.loggedIn;
    bool ran = false;
    // The callback stands for the login dialog; its return value is whether the dialog was
    // accepted.
    ReconnectServer(r.conn, r.hub, [&] {
      ran = true;
      EXPECT_FALSE(r.hub.EntryOf(1)->quotesRequested) << "flags reset before the dialog";
      r.hub.RequestData({inst}, kMsgQuotes);  // a view asks while the dialog runs
      r.conn.loggedIn = c.logsIn;
      return c.accepted;
    });
    EXPECT_EQ(ran, c.loginRuns);
    EXPECT_EQ(a.reconnects, c.reconnects);
    EXPECT_EQ(b.reconnects, c.reconnects);
    EXPECT_EQ(r.hub.EntryOf(1)->quotesRequested, c.flagsAfter);
  }
}

// ---------------------------------------------------------------- network page

class NetworkPageTest : public ::testing::Test {
 protected:
  // Two servers, curServer 1 and a proxy, loaded into s_ before each test.
  void SetUp() override {
    test::WriteFile(Ini(),
                    "[HQ_SERVER]\r\nServer_Num=2\r\nName_0=A\r\nAddress_0=10.0.0.1\r\nPort_0=7709\r\n"
                    "Name_1=B\r\nAddress_1=10.0.0.2\r\nPort_1=7710\r\nCur_Server=1\r\nUse_Proxy=1\r\n"
                    "Proxy_IP=192.168.1.5\r\nProxy_Port=1080\r\n");
    ASSERT_TRUE(s_.Load(Ini(), Cred()));
    ASSERT_EQ(s_.servers.size(), 2u);
  }
  std::string Ini() const { return dir_ / "System/Servers.ini"; }
  std::string Cred() const { return dir_ / "private/credentials"; }
  // Reads the file back to see what ApplyNetworkPage wrote.
  ServerSettings Reloaded() const {
    ServerSettings s;
    EXPECT_TRUE(s.Load(Ini(), Cred()));
    return s;
  }
  // One "name address port" string per server, in list order.
  static std::vector<std::string> Rows(const ServerSettings& s) {
    std::vector<std::string> rows;
    for (const ServerEntry& e : s.servers) rows.push_back(e.name + " " + e.address + " " + std::to_string(e.port));
    return rows;
  }

  test::TempDir dir_;
  ServerSettings s_;
};

TEST_F(NetworkPageTest, AddEditDeleteAndTheFileAfterOk) {
  // AddServer takes any entry, even an empty name and port 0, appending it at the end.
  AddServer(s_, ServerEntry{"", "0.0.0.0", 0});  // the dialog takes anything
  EXPECT_TRUE(EditServer(s_, 0, ServerEntry{"A2", "10.9.9.9", 8000}));
  // Out-of-range rows, including -1 for no selection, return false and change nothing.
  EXPECT_FALSE(EditServer(s_, -1, ServerEntry{"X", "1.1.1.1", 1}));  // no selected row
  EXPECT_FALSE(EditServer(s_, 3, ServerEntry{"X", "1.1.1.1", 1}));
  EXPECT_FALSE(DeleteServer(s_, -1));
  EXPECT_FALSE(DeleteServer(s_, 3));
  const std::vector<std::string> rows = {"A2 10.9.9.9 8000", "B 10.0.0.2 7710", " 0.0.0.0 0"};
  EXPECT_EQ(Rows(s_), rows);

  EXPECT_TRUE(DeleteServer(s_, 0));
  EXPECT_EQ(s_.curServer, 1) << "the current index is not adjusted by a deletion";
  NetworkPage page;
  page.useProxy = true;
  page.proxyAddress = "192.168.1.5";
  page.proxyPortText = "1080";
  // Apply writes the list as it now stands to the file.
  ASSERT_TRUE(ApplyNetworkPage(s_, page));
  ServerSettings back = Reloaded();
  EXPECT_EQ(Rows(back), (std::vector<std::string>{"B 10.0.0.2 7710", " 0.0.0.0 0"}));
  EXPECT_EQ(back.curServer, 1);
}

TEST_F(NetworkPageTest, DeletingTheLastRowLeavesNoServer) {
  ASSERT_TRUE(DeleteServer(s_, 1));
  ASSERT_TRUE(DeleteServer(s_, 0));
  ASSERT_TRUE(ApplyNetworkPage(s_, NetworkPage{}));
  IniFile written;
  written.Parse(test::ReadFile(Ini()));
  // Server_Num is written as "0" rather than left out.
  EXPECT_EQ(written.GetString("HQ_SERVER", "Server_Num", "<missing>"), "0");
  ServerSettings back = Reloaded();
  EXPECT_TRUE(back.servers.empty());
  // With no servers CurrentServer is null, whatever curServer holds.
  EXPECT_EQ(back.CurrentServer(), nullptr);
}

TEST_F(NetworkPageTest, OkTakesTheCheckBoxesAndTheSelectedRow) {
  const struct {
    int selectedRow;
    int curServer;
  } rows[] = {{-1, 1}, {0, 0}};
  for (const auto& c : rows) {
    SCOPED_TRACE(c.selectedRow);
    s_.curServer = 1;
    NetworkPage page;
    page.launchConn = true;
    page.cycleConn = true;
    page.useProxy = true;
    page.proxyAddress = "10.1.1.1";
    page.proxyPortText = "1081";
    page.selectedRow = c.selectedRow;
    ASSERT_TRUE(ApplyNetworkPage(s_, page));
    ServerSettings back = Reloaded();
    EXPECT_EQ(back.curServer, c.curServer);
    EXPECT_EQ(back.launchConn, 1);
    // autoConn is not on the page and comes back 0.
    EXPECT_EQ(back.autoConn, 0);
    EXPECT_EQ(back.cycleConn, 1);
    EXPECT_EQ(back.useProxy, 1);
    EXPECT_EQ(back.proxyIp, "10.1.1.1");
    EXPECT_EQ(back.proxyPort, 1081);
  }
}

TEST_F(NetworkPageTest, ProxyPortTextAndAClearedProxy) {
  const struct {
    const char* text;
    int port;
  } ports[] = {{"1080", 1080}, {"abc", 0}, {"", 0}};
  for (const auto& c : ports) {
    NetworkPage page;
    page.useProxy = true;
    page.proxyAddress = "10.1.1.1";
    page.proxyPortText = c.text;
    ASSERT_TRUE(ApplyNetworkPage(s_, page));
    EXPECT_EQ(Reloaded().proxyPort, c.port) << c.text;
  }

  NetworkPage cleared;
  cleared.useProxy = false;
  cleared.proxyAddress = "172.16.0.1";  // ignored while the box is clear
  cleared.proxyPortText = "9999";
  ASSERT_TRUE(ApplyNetworkPage(s_, cleared));
  EXPECT_EQ(s_.useProxy, 0);
  // Clearing the box keeps the last proxy in memory but writes an empty address and port 0 to the
  // file.
  EXPECT_EQ(s_.proxyIp, "10.1.1.1") << "memory keeps the last proxy";
  ServerSettings back = Reloaded();
  EXPECT_EQ(back.useProxy, 0);
  EXPECT_EQ(back.proxyIp, "");
  EXPECT_EQ(back.proxyPort, 0);
}

}  // namespace
}  // namespace hx
