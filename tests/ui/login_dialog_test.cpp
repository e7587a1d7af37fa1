// The login dialog against our quote server on loopback: the stages, the
// failure questions and boxes, the off-line start and what reaches Servers.ini.
#include "ui/login_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/gbk.h"
#include "base/ini_file.h"
#include "integration/servers.h"
#include "qt_app.h"
#include "run_program.h"
#include "marketdata/instrument_store.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/options_sheet.h"

namespace hx::test {
namespace {

// Title and text of one question or message box, as caught by the dialog's hooks.
struct Box {
  QString title, text;
};

// dir holds the server's accounts file, its logs and the terminal's settings and credentials; root
// is the terminal's data root, so tests never touch the user's own files.
class LoginDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // This account is what ConnectTo logs in with. A wrong password would fail at the server, not
    // in the dialog.
    WriteFile(dir / "accounts", "alice secret\n");
  }

  // Starts the quote server; returns its port.
  int StartServer(const std::vector<std::string>& extra = {}) {
    // Port 0 lets the server pick a free port, which StartQuoteServer returns, or 0 on failure.
    // The child goes into servers; clearing that vector later is how a test takes the server away.
    std::vector<std::string> argv = {HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--no-live"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const int port = StartQuoteServer(argv, dir, servers);
    // On failure the server's stderr file is shown.
    if (port == 0) ADD_FAILURE() << "the quote server did not start: " << ReadFile(dir / "qs.err");
    return port;
  }

  // Automation's start: connect at once to loopback as alice.
  static LoginStart ConnectTo(int port) {
    LoginStart start;
    // kConnect starts connecting at once, with no user input.
    start.mode = LoginStart::kConnect;
    start.host = "127.0.0.1";
    start.port = port;
    start.user = "alice";
    start.password = "secret";
    return start;
  }

  // A terminal on the temporary root; the user's own settings stay untouched.
  std::unique_ptr<Terminal> MakeTerminal() {
    // Settings and credentials sit under dir, so nothing reads or writes the real user's files.
    auto t = std::make_unique<Terminal>(root.path(), root.path(), dir / "settings", dir / "credentials");
    t->app.InitPathsAndSettings();
    return t;
  }

  ServerSettings ReadServersIni() {
    ServerSettings s;
    s.Load(root / "System/Servers.ini", dir / "credentials");
    return s;
  }

  // Runs the dialog; a dialog that never closes fails the test instead of hanging it.
  static LoginOutcome RunGuarded(LoginDialog& dlg) {
    // The guard is single-shot and lives on this stack frame until Run returns. After 120 s it
    // records a failure and rejects, which makes Run return instead of blocking the suite.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&dlg] {
      ADD_FAILURE() << "the dialog did not close; status: " << dlg.statusText().toStdString();
      dlg.reject();
    });
    guard.start(120000);
    return dlg.Run();
  }

  // Records every box. The first `yesAnswers` questions are answered Yes; after
  // any other box the user closes the dialog.
  void Record(LoginDialog& dlg, int yesAnswers = 0) {
    dlg.askHook = [this, &dlg, yesAnswers](const QString& title, const QString& text) {
      asks.push_back({title, text});
      // With yesAnswers 1, the first question gets Yes (a retry) and the second gets No, which
      // then closes the dialog.
      if (static_cast<int>(asks.size()) <= yesAnswers) return true;
      // The close is queued with a zero timer, so the hook returns its answer first and the dialog
      // finishes handling it. openAfterBox then records whether that handling left the dialog
      // open.
      QTimer::singleShot(0, &dlg, [this, &dlg] {
        openAfterBox = dlg.isVisible();
        dlg.reject();
      });
      return false;
    };
    // Every message box closes the dialog the same deferred way.
    dlg.messageHook = [this, &dlg](const QString& title, const QString& text) {
      messages.push_back({title, text});
      QTimer::singleShot(0, &dlg, [this, &dlg] {
        openAfterBox = dlg.isVisible();
        dlg.reject();
      });
    };
  }

  TempDir dir, root;
  std::vector<Child> servers;
  std::vector<Box> asks, messages;
  bool openAfterBox = false;
};

// Typing without key events: the line edit's own insert path (validator, textEdited).
void Type(QLineEdit* w, const QString& text) {
  // Inserting one character at a time goes through the validator and emits textEdited, as real
  // typing would.
  for (QChar c : text) w->insert(QString(c));
}

TEST_F(LoginDialogTest, LogsInWithTheGivenServerAndUser) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  auto t = MakeTerminal();
  const LoginStart start = ConnectTo(port);
  LoginDialog dlg(*t, start);
  Record(dlg);
  EXPECT_EQ(dlg.windowTitle(), "登录服务器");
  EXPECT_EQ(dlg.statusText(), "欢迎使用我们的软件");
  EXPECT_EQ(dlg.passwordEdit()->echoMode(), QLineEdit::Password);

  EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kOnline);
  // gtest builds the streamed message only on failure, and then one of the vectors is non-empty,
  // so indexing [0] is reached only when it exists.
  EXPECT_TRUE(asks.empty() && messages.empty()) << (asks.empty() ? messages : asks)[0].text.toStdString();
  EXPECT_EQ(dlg.statusText(), "初始化结束");
  EXPECT_TRUE(t->loggedIn());
  EXPECT_TRUE(t->app.store->initDone);
  EXPECT_FALSE(t->app.store->instruments.empty());
  EXPECT_FALSE(t->app.store->markets.empty());
  // The given server and user are kept for the next run; the password is not.
  const ServerSettings written = ReadServersIni();
  // Exactly one server entry is stored, and the password text appears nowhere in the file.
  ASSERT_EQ(written.servers.size(), 1u);
  EXPECT_EQ(written.servers[0].address, "127.0.0.1");
  EXPECT_EQ(written.servers[0].port, port);
  EXPECT_EQ(written.curServer, 0);
  EXPECT_EQ(written.uid, "alice");
  EXPECT_EQ(ReadFile(root / "System/Servers.ini").find("secret"), std::string::npos);
}

// The command line's server joins the stored list once and becomes current;
// the user's other servers stay.
TEST_F(LoginDialogTest, TheGivenServerJoinsTheStoredListOnce) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::vector<ServerEntry> stored;
    size_t count;
    int current;
  };
  // If the server is not listed, it is appended as the third entry and becomes current (index 2).
  // If it is listed as "mine", that entry is reused at index 1 and the count stays at 2.
  const Case cases[] = {
      {"not listed", {{"a", "10.0.0.1", 7709}, {"b", "10.0.0.2", 7709}}, 3, 2},
      {"listed under its own name", {{"a", "10.0.0.1", 7709}, {"mine", "127.0.0.1", port}}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asks.clear();
    messages.clear();
    TempDir fresh;
    // Each case gets its own root, so one case's Servers.ini cannot leak into the next.
    auto t = std::make_unique<Terminal>(fresh.path(), fresh.path(), fresh / "settings", fresh / "credentials");
    t->app.InitPathsAndSettings();
    t->app.servers.servers = c.stored;
    t->app.servers.curServer = 0;
    // The list is saved before the dialog starts, so the dialog begins from the stored entries.
    ASSERT_TRUE(t->app.servers.Save());
    LoginDialog dlg(*t, ConnectTo(port));
    Record(dlg);
    EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kOnline);
    EXPECT_EQ(dlg.serverList()->count(), static_cast<int>(c.count));
    EXPECT_EQ(dlg.serverList()->currentIndex(), c.current);

    ServerSettings written;
    written.Load(fresh / "System/Servers.ini", fresh / "credentials");
    ASSERT_EQ(written.servers.size(), c.count);
    EXPECT_EQ(written.curServer, c.current);
    // The user's first server, "a", is kept at the front in both cases.
    EXPECT_EQ(written.servers[0].name, "a");
    EXPECT_EQ(written.servers[static_cast<size_t>(c.current)].address, "127.0.0.1");
    EXPECT_EQ(written.servers[static_cast<size_t>(c.current)].port, port);
    EXPECT_EQ(written.uid, "alice");
    if (c.count == 2) {
      // A matched entry keeps its stored name, not a new one.
      EXPECT_EQ(written.servers[1].name, "mine");
    }
  }
}

// The real program on a fresh root: `--server` and `--user` end up in
// Servers.ini, listed once however often the run is repeated, and the
// password from the environment never does.
TEST_F(LoginDialogTest, TheProgramKeepsTheCommandLinesServer) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  TempDir fresh;
  ASSERT_TRUE(MakeDirs(fresh / "System"));
  // The system formula file is copied in so the program can start on an otherwise empty root.
  ASSERT_TRUE(WriteFileAtomic(fresh / "System/Formula.sys", ReadFile(HX_FORMULA_SYS)));
  // The second run proves that repeating the same command line does not add a second entry:
  // Server_Num stays 1.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The password comes only from HX_PASSWORD. The offscreen platform and --quit-after let the
    // program run without a display and end by itself.
    const int rc = RunProgram({HX_HALVORIX, "--root", fresh.path(), "--server", "127.0.0.1:" + std::to_string(port),
                               "--user", "alice", "--screenshot", dir / "shot.png", "--quit-after", "1500"},
                              {"QT_QPA_PLATFORM=offscreen", "HX_PASSWORD=secret", "HALVORIX_CONFIG_DIR=" + (dir / "cfg"),
                               "TZ=Asia/Shanghai"},
                              dir / "halvorix.log");
    ASSERT_EQ(rc, 0) << ReadFile(dir / "halvorix.log");
    const std::string text = ReadFile(fresh / "System/Servers.ini");
    IniFile ini;
    ini.Parse(text);
    EXPECT_EQ(ini.GetInt("HQ_SERVER", "Server_Num"), 1) << text;
    EXPECT_EQ(ini.GetString("HQ_SERVER", "Address_0"), "127.0.0.1");
    EXPECT_EQ(ini.GetInt("HQ_SERVER", "Port_0"), port);
    EXPECT_EQ(ini.GetInt("HQ_SERVER", "Cur_Server", -1), 0);
    EXPECT_EQ(ini.GetString("HQ_SERVER", "UID"), "alice");
    // The "<missing>" default tells an absent key apart: the PWD key must exist and be empty.
    EXPECT_EQ(ini.GetString("HQ_SERVER", "PWD", "<missing>"), "");
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }

  // A server no connection can use is a usage error, and is not kept.
  for (const std::string bad : {"127.0.0.1:0", "127.0.0.1:99999", ":7709", "127.0.0.1:-1"}) {
    SCOPED_TRACE(bad);
    const int rc = RunProgram({HX_HALVORIX, "--root", fresh.path(), "--server", bad, "--user", "alice", "--screenshot",
                               dir / "shot.png", "--quit-after", "1500"},
                              {"QT_QPA_PLATFORM=offscreen", "HALVORIX_CONFIG_DIR=" + (dir / "cfg")}, dir / "bad.log", 60);
    EXPECT_EQ(rc, 2) << ReadFile(dir / "bad.log");
    IniFile ini;
    ini.Parse(ReadFile(fresh / "System/Servers.ini"));
    // The entry from the good runs is still the only one.
    EXPECT_EQ(ini.GetInt("HQ_SERVER", "Server_Num"), 1);
  }
}

TEST_F(LoginDialogTest, ALostConnectionAsksToReconnectAndFreesTheConnectCommand) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  auto t = MakeTerminal();
  const LoginStart start = ConnectTo(port);
  {
    // The login dialog is destroyed at the end of this block, before the main window takes over
    // the connection.
    LoginDialog dlg(*t, start);
    Record(dlg);
    ASSERT_EQ(RunGuarded(dlg), LoginOutcome::kOnline);
  }
  MainWindow w(*t);
  // While online, the connect command is disabled.
  EXPECT_FALSE(w.connectAction()->isEnabled());
  QString question;
  QEventLoop wait;
  w.askHook = [&](const QString&, const QString& text) {
    question = text;
    wait.quit();
    // The hook also ends the wait loop, so the test goes on as soon as the question comes.
    return false;  // "No": stay off-line
  };
  servers.clear();  // the server goes away
  // If no question comes within 20 s, the loop ends anyway, question stays empty and the next
  // check fails.
  QTimer::singleShot(20000, &wait, &QEventLoop::quit);
  wait.exec();
  EXPECT_EQ(question, "和服务器断开连接,是否重连");
  EXPECT_FALSE(t->loggedIn());
  // After No, the terminal is off-line: connect is enabled again and disconnect is disabled.
  EXPECT_TRUE(w.connectAction()->isEnabled());
  EXPECT_FALSE(w.disconnectAction()->isEnabled());
}

TEST_F(LoginDialogTest, RefusedLoginShowsTheServersTextAndStaysOpen) {
  // The server refuses the login and sends this text, which the dialog must show unchanged.
  const int port = StartServer({"--refuse-login", "账户已冻结"});
  ASSERT_NE(port, 0);
  auto t = MakeTerminal();
  const LoginStart start = ConnectTo(port);
  LoginDialog dlg(*t, start);
  Record(dlg);

  EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "账户已冻结");
  EXPECT_EQ(dlg.statusText(), "账户已冻结");
  // The dialog was still open when the box returned, so the user can try again.
  EXPECT_TRUE(openAfterBox);
  EXPECT_FALSE(t->loggedIn());
}

TEST_F(LoginDialogTest, ConnectFailuresAskWhetherToRetry) {
  // Each question is the failure line, a comma, then this suffix.
  const std::string retry = "连接失败，是否重新连接?";
  struct Case {
    const char* what;
    std::vector<ServerEntry> list;
    bool proxy;
    std::string firstLine;  // empty: whatever the system reports
    int yesAnswers;
  };
  // A port with no listener, so a connection to it is refused.
  const int closedPort = FreePort();
  const Case cases[] = {
      // Yes connects to the same server again: a second question.
      {"refused", {{"a", "127.0.0.1", closedPort}}, false, ConnectErrorText(10061), 1},
      {"no server at all", {}, false, ConnectErrorText(10049), 0},
      {"port 0", {{"", "127.0.0.1", 0}}, false, "", 0},
      {"unreachable proxy", {{"a", "127.0.0.1", closedPort}}, true, ProxyErrorText(kProxyUnreachable), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asks.clear();
    messages.clear();
    auto t = MakeTerminal();
    ServerSettings& s = t->app.servers;
    s.servers = c.list;
    s.curServer = 0;
    // launchConn 1 makes the dialog connect as it starts, with no click.
    s.launchConn = 1;  // connects without a key press
    s.useProxy = c.proxy ? 1 : 0;
    s.proxyIp = "127.0.0.1";
    // The proxy port is also free, so with useProxy set the failure happens at the proxy.
    s.proxyPort = FreePort();
    LoginDialog dlg(*t, LoginStart{});
    Record(dlg, c.yesAnswers);

    EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);
    // Each Yes causes one more question, and the last one (answered No) closes the dialog:
    // yesAnswers + 1 questions in all.
    ASSERT_EQ(asks.size(), static_cast<size_t>(c.yesAnswers + 1));
    for (const Box& b : asks) {
      EXPECT_EQ(b.title, "连接服务器失败");
      if (!c.firstLine.empty()) {
        EXPECT_EQ(b.text.toStdString(), c.firstLine + "," + retry);
      } else {
        // When the line comes from the system, only the suffix is fixed, and at least one
        // character must come before the comma.
        EXPECT_TRUE(b.text.endsWith(QString::fromStdString("," + retry))) << b.text.toStdString();
        EXPECT_GT(b.text.size(), QString::fromStdString(retry).size() + 1);
      }
    }
    EXPECT_EQ(dlg.statusText(), "连接服务器失败");
    EXPECT_TRUE(openAfterBox);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(LoginDialogTest, YesAfterAFailureMovesOnToTheNextServer) {
  const int port = StartServer();
  ASSERT_NE(port, 0);
  auto t = MakeTerminal();
  ServerSettings& s = t->app.servers;
  // Only 主站 at index 0 has a listening server. The two spares have free ports with nothing on
  // them.
  s.servers = {{Utf8ToGbk("主站"), "127.0.0.1", port},
               {Utf8ToGbk("备用一"), "127.0.0.1", FreePort()},
               {Utf8ToGbk("备用二"), "127.0.0.1", FreePort()}};
  // The dialog starts at 备用二, the last entry, whose connection fails.
  s.curServer = 2;
  s.launchConn = 1;
  s.uid = "alice";
  s.savePwd = 1;
  s.pwd = "secret";
  LoginDialog dlg(*t, LoginStart{});
  // The single Yes moves on after the failure at index 2. The next server after the last one is
  // index 0, which logs in.
  Record(dlg, 1);
  EXPECT_EQ(dlg.serverList()->count(), 3);
  EXPECT_EQ(dlg.serverList()->currentText(), "备用二");
  // savePwd 1 puts the stored password into the field.
  EXPECT_EQ(dlg.passwordEdit()->text(), "secret");

  EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kOnline);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(asks[0].text.endsWith(",是否连接下一个服务器?")) << asks[0].text.toStdString();
  EXPECT_EQ(dlg.serverList()->currentIndex(), 0);
  EXPECT_EQ(s.curServer, 0);
  EXPECT_EQ(dlg.statusText(), "初始化结束");
}

TEST_F(LoginDialogTest, UserChangesReachServersIniButNeverThePassword) {
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "untouched");
    asks.clear();
    TempDir fresh;
    auto t = std::make_unique<Terminal>(fresh.path(), fresh.path(), fresh / "settings", fresh / "credentials");
    t->app.InitPathsAndSettings();
    t->app.servers.servers = {{"a", "127.0.0.1", FreePort()}};
    t->app.servers.Save();
    LoginDialog dlg(*t, LoginStart{});
    Record(dlg);
    // Queued, so the typing and the click run inside the dialog's own loop once Run has started.
    QTimer::singleShot(0, &dlg, [&] {
      if (typed) {
        Type(dlg.userEdit(), "bob");
        Type(dlg.passwordEdit(), "pw123");
      }
      // The only server has no listener, so one retry question comes; Record answers No, and that
      // closes the dialog.
      dlg.connectButton()->click();
    });
    EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);
    EXPECT_EQ(asks.size(), 1u);

    const std::string ini = ReadFile(fresh / "System/Servers.ini");
    IniFile file;
    file.Parse(ini);
    // The user name reaches Servers.ini only when it was typed; untouched, it stays empty.
    EXPECT_EQ(file.GetString("HQ_SERVER", "UID"), typed ? "bob" : "");
    EXPECT_EQ(ini.find("pw123"), std::string::npos);
    // The typed password is in neither the ini file nor the credentials file.
    EXPECT_EQ(ReadFile(fresh / "credentials").find("pw123"), std::string::npos);
  }
}

TEST_F(LoginDialogTest, OfflineStartNeedsLocalData) {
  for (bool withData : {true, false}) {
    SCOPED_TRACE(withData ? "with Market.dat" : "without Market.dat");
    messages.clear();
    TempDir fresh;
    if (withData) {
      AppPaths paths = AppPaths::UnderRoot(fresh.path());
      ASSERT_TRUE(paths.CreateDirectories());
      InstrumentStore store(paths);
      // One market is saved as local data; an off-line start needs this.
      store.AddMarketsFromServer({ServerMarketRecord{Utf8ToGbk("上海期货"), "SQ", 900, 1130, 1330, 1500}});
      ASSERT_TRUE(store.SaveAll());
    }
    Terminal t(fresh.path(), fresh.path(), fresh / "settings", fresh / "credentials");
    t.app.InitPathsAndSettings();
    LoginStart start;
    start.mode = LoginStart::kOffline;
    LoginDialog dlg(t, start);
    // This hook only records the box, so any close comes from the dialog itself.
    dlg.messageHook = [this](const QString& title, const QString& text) { messages.push_back({title, text}); };

    if (withData) {
      EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kOffline);
      EXPECT_TRUE(messages.empty());
      ASSERT_EQ(t.app.store->markets.size(), 1u);
      EXPECT_EQ(t.app.store->markets[0]->dirCode, "SQ");
      // An off-line start loads the saved market but does not mark the store's initialisation as
      // done.
      EXPECT_FALSE(t.app.store->initDone);
    } else {
      EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].title, "系统提示");
      EXPECT_EQ(messages[0].text, "初始化文件不存在，无法脱机运行");
    }
  }
}

// A Servers.ini that cannot be read (here a symbolic link to itself) is named
// in a box once, and neither this run nor a second dialog writes over it.
TEST_F(LoginDialogTest, AnUnreadableServersIniIsToldOnceAndLeftAlone) {
  TempDir fresh;
  AppPaths paths = AppPaths::UnderRoot(fresh.path());
  ASSERT_TRUE(paths.CreateDirectories());
  const std::string ini = fresh / "System/Servers.ini";
  // A link that points to itself cannot be opened (the system reports a loop), so reading
  // Servers.ini fails.
  ASSERT_EQ(::symlink("Servers.ini", ini.c_str()), 0);
  Terminal t(fresh.path(), fresh.path(), fresh / "settings", fresh / "credentials");
  t.app.InitPathsAndSettings();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    messages.clear();
    LoginStart start;
    start.mode = LoginStart::kOffline;
    LoginDialog dlg(t, start);
    dlg.messageHook = [this](const QString& title, const QString& text) { messages.push_back({title, text}); };
    EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);  // no local data either
    EXPECT_EQ(dlg.serverList()->count(), 0);
    // The first run shows two boxes, the unreadable ini and the missing local data; the second run
    // shows only the second box.
    ASSERT_EQ(messages.size(), run == 0 ? 2u : 1u);
    if (run == 0) {
      EXPECT_TRUE(messages[0].text.contains("无法读取服务器设置文件")) << messages[0].text.toStdString();
      EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(ini))) << messages[0].text.toStdString();
    }
    EXPECT_EQ(messages.back().text, "初始化文件不存在，无法脱机运行");
  }
  // Saving fails rather than replacing the link.
  EXPECT_FALSE(t.app.SaveServerSettings());
  char target[64] = {};
  // readlink returns the target's length: 11 is the length of "Servers.ini", so the link is
  // unchanged.
  ASSERT_EQ(::readlink(ini.c_str(), target, sizeof target - 1), 11);
  EXPECT_STREQ(target, "Servers.ini");
}

// While a box of the main window waits for its answer, a server that floods
// is not read: its bytes stay with the kernel until the user has answered.
TEST_F(LoginDialogTest, AMainWindowBoxStopsReadingUntilItIsAnswered) {
  // This server sends a stream of bulletins for as long as the connection is read.
  const int port = StartServer({"--hostile", "bulletins:200"});
  ASSERT_NE(port, 0);
  auto t = MakeTerminal();
  {
    LoginDialog dlg(*t, ConnectTo(port));
    Record(dlg);
    ASSERT_EQ(RunGuarded(dlg), LoginOutcome::kOnline);
  }
  MainWindow w(*t);
  int bulletins = 0;
  t->protocol->hooks.bulletin = [&](const std::string&) { ++bulletins; };
  // Events are processed in slices of 5 ms, up to 2000 times, until 10 more bulletins have
  // arrived. The function returns whether they did.
  auto flowing = [&] {
    const int from = bulletins;
    for (int i = 0; i < 2000 && bulletins < from + 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return bulletins >= from + 10;
  };
  ASSERT_TRUE(flowing());

  bool paused = false;
  int duringTheBox = -1;
  // The hook runs while the box is up: it checks the pause, then processes events 100 times and
  // counts the bulletins that still get through.
  w.askHook = [&](const QString&, const QString&) {
    paused = t->connection->readingPaused();
    const int before = bulletins;
    for (int i = 0; i < 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    duringTheBox = bulletins - before;
    return false;  // "取消": the program goes on
  };
  // close() returns false because the exit question was answered No.
  EXPECT_FALSE(w.close());  // the exit question
  EXPECT_TRUE(paused);
  EXPECT_EQ(duringTheBox, 0);
  // After the answer, reading resumes and the bulletins arrive again.
  EXPECT_FALSE(t->connection->readingPaused());
  EXPECT_TRUE(flowing());  // and after the answer it flows again
}

TEST_F(LoginDialogTest, SettingsOkRefillsTheServerList) {
  auto t = MakeTerminal();
  t->app.servers.servers = {{"a", "127.0.0.1", 1}, {"b", "127.0.0.1", 2}};
  t->app.servers.curServer = 0;
  LoginDialog dlg(*t, LoginStart{});
  bool sawSheet = false;
  // Nested zero timers: the outer one clicks "设置", whose modal sheet blocks in its own loop. The
  // inner one, already queued, fires inside that loop and can reach the sheet.
  QTimer::singleShot(0, &dlg, [&] {
    // The sheet is modal: act on it once its own loop runs.
    QTimer::singleShot(0, &dlg, [&] {
      auto* sheet = qobject_cast<OptionsSheet*>(QApplication::activeModalWidget());
      if (sheet) {
        sawSheet = true;
        // The hook stands in for the server entry dialog and fills the new row as "c".
        sheet->serverDialogHook = [](ServerEntry& e) {
          e = {"c", "127.0.0.1", 3};
          return true;
        };
        // Row "c" is appended, then row 1 ("b") is selected before OK.
        sheet->AddServerRow();
        sheet->serverTable()->selectRow(1);
        sheet->accept();
      }
      // After the sheet closes, the login dialog is closed too, so Run returns.
      QTimer::singleShot(0, &dlg, &QDialog::reject);
    });
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
      if (b->text() == "设置") b->click();
  });
  EXPECT_EQ(RunGuarded(dlg), LoginOutcome::kCancelled);
  ASSERT_TRUE(sawSheet);
  // The list is refilled from the sheet: three entries, "c" last, and the current entry follows
  // the selected row (index 1). The saved ini holds all three.
  ASSERT_EQ(dlg.serverList()->count(), 3);
  EXPECT_EQ(dlg.serverList()->itemText(2), "c");
  EXPECT_EQ(dlg.serverList()->currentIndex(), 1);
  EXPECT_EQ(ReadServersIni().servers.size(), 3u);
}

}  // namespace
}  // namespace hx::test
