/*
 * Runs the login dialog's staged sequence with no UI of its own. ConnectAction starts a connect,
 * and the host's ticks drive Tick through stage 0 (waiting for the socket), stage 1 (waiting for
 * the login reply) and stage 2 (waiting for the store's initDone). The loginReply hook set in the
 * constructor writes the server's answer into connection_, which Tick polls each tick, and errors
 * arrive through connection_.message. The timer callback fires only when the timer changes between
 * running and stopped. The free functions edit ServerSettings for the main window and the network
 * page.
 */
#include "net/login_session.h"

#include "base/gbk.h"
#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"

namespace hx {

LoginSession::LoginSession(ServerSettings& settings, SocketConnection& connection, Protocol& protocol,
                           InstrumentStore& store, LoginUi ui)
    : settings_(settings), connection_(connection), protocol_(protocol), store_(store), ui_(std::move(ui)) {
  // The hook captures this, so the destructor must replace it before the session goes away. An
  // empty reason gets a fixed failure text, keeping message non-empty so Tick sees the failure.
  protocol_.hooks.loginReply = [this](int32_t result, const std::string& reason) {
    if (result == 1) {
      connection_.loggedIn = true;
    } else {
      connection_.loggedIn = false;
      connection_.message = GbkToUtf8(reason);
      if (connection_.message.empty()) connection_.message = "登录失败";
    }
  };
  user = GbkToUtf8(settings_.uid);
  // The saved password is shown only when savePwd is set.
  password = settings_.savePwd ? GbkToUtf8(settings_.pwd) : "";
  networkEnvironment = settings_.networkEnvironment;
}

// A login reply that arrives after the dialog is gone only updates the connection.
LoginSession::~LoginSession() {
  SocketConnection& connection = connection_;
  // The replacement captures only the connection, so the connection must outlive the protocol's
  // use of the hook.
  protocol_.hooks.loginReply = [&connection](int32_t result, const std::string& reason) {
    connection.loggedIn = result == 1;
    if (result != 1) connection.message = GbkToUtf8(reason);
  };
}

void LoginSession::Start() {
  if (ui_.status) ui_.status("欢迎使用我们的软件");
  if (settings_.launchConn) ConnectAction();
}

bool LoginSession::Ask(const std::string& title, const std::string& text) {
  // The pause lasts as long as the box, so the server's bytes stay unread until the user answers.
  ReadingPaused pause(&connection_);
  // With no ask callback the answer is No.
  return ui_.ask && ui_.ask(title, text);
}

void LoginSession::MessageBox(const std::string& text) {
  ReadingPaused pause(&connection_);
  if (ui_.messageBox) ui_.messageBox(text);
}

void LoginSession::Warning(const std::string& title, const std::string& text) {
  ReadingPaused pause(&connection_);
  if (ui_.warning) ui_.warning(title, text);
}

void LoginSession::StopTimer() {
  if (running_ && ui_.timer) ui_.timer(false);
  running_ = false;
}

// Resets counter_ so each stage gets its full tick limit. The host timer is started only if it was
// stopped.
void LoginSession::StartStage(int stage) {
  stage_ = stage;
  counter_ = 0;
  if (!running_ && ui_.timer) ui_.timer(true);
  running_ = true;
}

void LoginSession::ConnectAction() {
  // Typed texts enter the core as GBK.
  settings_.uid = Utf8ToGbk(user);
  settings_.pwd = Utf8ToGbk(password);
  settings_.networkEnvironment = networkEnvironment;
  // Settings are saved only when the dialog marked them changed.
  if (dirty) {
    settings_.Save();
    dirty = false;
  }
  ProxySettings proxy;
  if (settings_.useProxy == 1) {
    proxy.enabled = true;
    proxy.host = settings_.proxyIp;
    proxy.port = settings_.proxyPort;
  }
  const ServerEntry* server = settings_.CurrentServer();
  // Clearing the message first keeps an old error from failing stage 0 on its first tick.
  connection_.message.clear();
  // With no current server, Connect gets an empty address and port 0.
  connection_.Connect(server ? server->address : std::string(), server ? server->port : 0, proxy);
  StartStage(0);
}

void LoginSession::ConnectFailed(const std::string& firstLine) {
  StopTimer();
  counter_ = 0;
  connection_.Close();
  if (ui_.status) ui_.status("连接服务器失败");
  const int count = static_cast<int>(settings_.servers.size());
  const std::string second = count < 2 ? "连接失败，是否重新连接?" : "是否连接下一个服务器?";
  // On No the timer stays stopped and the dialog waits for the user.
  if (!Ask("连接服务器失败", firstLine + "," + second)) return;  // the dialog waits
  if (count >= 2) {
    // Moves to the next server and wraps, staying in range even for a negative index: server 2 of
    // 3 gives 0.
    settings_.curServer = ((settings_.curServer + 1) % count + count) % count;
    if (ui_.selectServer) ui_.selectServer(settings_.curServer);
  }
  ConnectAction();
}

void LoginSession::Tick() {
  if (!running_) return;
  // At 100 ms a tick, the limits of 100, 1000 and 2000 ticks are 10, 100 and 200 seconds.
  ++counter_;
  switch (stage_) {
    case 0:
      if (connection_.connected) {
        protocol_.SendLogin(settings_.uid, settings_.pwd, settings_.networkEnvironment);
        if (ui_.status) ui_.status("开始登录");
        StartStage(1);
        return;
      }
      if (ui_.status) ui_.status("正在连接服务器");
      if (!connection_.message.empty()) {
        std::string text = connection_.message;
        connection_.message.clear();
        ConnectFailed(text);
      } else if (counter_ >= 100) {
        ConnectFailed("连接超时");
      }
      return;
    case 1:
      if (connection_.loggedIn) {
        protocol_.SendInitRequest();
        if (ui_.status) ui_.status("初始化品种数据");
        StartStage(2);
        return;
      }
      if (ui_.status) ui_.status("正在登录");
      if (!connection_.message.empty()) {
        std::string text = connection_.message;
        connection_.message.clear();
        // On a refused login the timer stops and the stage stays 1. Only a new ConnectAction
        // starts the sequence again.
        StopTimer();
        counter_ = 0;
        MessageBox(text);
        connection_.Close();
        if (ui_.status) ui_.status(text);
      } else if (counter_ >= 1000) {
        StopTimer();
        counter_ = 0;
        MessageBox("登录超时");
        connection_.Close();
        if (ui_.status) ui_.status("登录服务器失败");
      }
      return;
    case 2:
      if (store_.initDone) {
        if (ui_.status) ui_.status("初始化结束");
        StopTimer();
        if (ui_.close) ui_.close(true);
        return;
      }
      if (counter_ >= 2000) {
        StopTimer();
        counter_ = 0;
        MessageBox("初始化超时");
        connection_.loggedIn = false;
        connection_.Close();
        if (ui_.status) ui_.status("初始化失败");
      }
      return;
    default: return;
  }
}

void LoginSession::OfflineAction() {
  StopTimer();
  // Offline data is loaded only when the store is still empty. Without the data the dialog closes
  // as cancelled.
  if (!store_.initDone && store_.markets.empty()) {
    const LoadReport report = store_.LoadOffline();
    if (!report.found) {
      Warning("系统提示", report.unreadable ? "初始化文件无法读取，无法脱机运行" : "初始化文件不存在，无法脱机运行");
      if (ui_.close) ui_.close(false);
      return;
    }
  }
  store_.initDone = false;
  if (ui_.close) ui_.close(true);
}

void DisconnectServer(SocketConnection& connection, MarketDataHub& hub) {
  connection.loggedIn = false;
  if (connection.connected) connection.Close();
  hub.ResetRequestFlags();
}

void ReconnectServer(SocketConnection& connection, MarketDataHub& hub, const std::function<bool()>& runLogin) {
  hub.ResetRequestFlags();
  if (connection.loggedIn) return;
  // Reconnected runs only when the dialog was accepted and the login really succeeded.
  if (runLogin && runLogin() && connection.loggedIn) hub.Reconnected();  // flags reset again, then OnReconnect
}

void AddServer(ServerSettings& s, const ServerEntry& e) { s.servers.push_back(e); }

bool EditServer(ServerSettings& s, int row, const ServerEntry& e) {
  // An out-of-range row leaves the list unchanged and returns false.
  if (row < 0 || row >= static_cast<int>(s.servers.size())) return false;
  s.servers[static_cast<size_t>(row)] = e;
  return true;
}

bool DeleteServer(ServerSettings& s, int row) {
  if (row < 0 || row >= static_cast<int>(s.servers.size())) return false;
  s.servers.erase(s.servers.begin() + row);
  return true;
}

bool ApplyNetworkPage(ServerSettings& s, const NetworkPage& page) {
  s.launchConn = page.launchConn;
  s.autoConn = page.autoConn;
  s.cycleConn = page.cycleConn;
  s.useProxy = page.useProxy;
  // The proxy address and port are taken only when the proxy is on. A selectedRow of -1 keeps the
  // current server.
  if (page.useProxy) {
    s.proxyIp = page.proxyAddress;
    s.proxyPort = ParseProfileInt(page.proxyPortText);
  }
  if (page.selectedRow >= 0) s.curServer = page.selectedRow;
  return s.Save();
}

}  // namespace hx
