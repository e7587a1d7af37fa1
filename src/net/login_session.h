#pragma once
// The login dialog's timed sequence as plain logic: connect, log in, receive
// the instrument tables, each stage watched by 100 ms ticks the host gives.
// The dialog's questions, boxes and status line are callbacks.
#include <functional>
#include <string>

#include "net/server_settings.h"
#include "net/socket_connection.h"

namespace hx {

class InstrumentStore;
class MarketDataHub;

struct LoginUi {
  std::function<void(const std::string& text)> status;
  // A Yes/No question; true for Yes.
  std::function<bool(const std::string& title, const std::string& text)> ask;
  std::function<void(const std::string& text)> messageBox;
  std::function<void(const std::string& title, const std::string& text)> warning;
  std::function<void(int serverIndex)> selectServer;
  // The dialog closes: accepted (the program runs) or cancelled (it ends).
  std::function<void(bool accepted)> close;
  // The stage timer runs (true) or stops (false); the host then calls Tick every 100 ms.
  std::function<void(bool running)> timer;
};

class LoginSession {
 public:
  LoginSession(ServerSettings& settings, SocketConnection& connection, Protocol& protocol, InstrumentStore& store,
               LoginUi ui);
  ~LoginSession();
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;

  void Start();          // the dialog opens
  void ConnectAction();  // "连接"
  void OfflineAction();  // "脱机"
  void Tick();           // one 100 ms tick of the running stage timer

  int stage() const { return stage_; }
  bool timerRunning() const { return running_; }
  int counter() const { return counter_; }
  bool dirty = false;  // set by the dialog when the user changed a setting
  // What the dialog shows (UTF-8); stored into the settings by ConnectAction.
  std::string user, password;
  int networkEnvironment = 0;

 private:
  void StopTimer();
  void StartStage(int stage);
  void ConnectFailed(const std::string& firstLine);
  // The boxes: each runs the host's loop until the user answers, and the
  // server's bytes meanwhile wait unread.
  bool Ask(const std::string& title, const std::string& text);
  void MessageBox(const std::string& text);
  void Warning(const std::string& title, const std::string& text);

  ServerSettings& settings_;
  SocketConnection& connection_;
  Protocol& protocol_;
  InstrumentStore& store_;
  LoginUi ui_;
  int stage_ = 0;
  bool running_ = false;
  int counter_ = 0;
};

// The main window's two commands.
void DisconnectServer(SocketConnection& connection, MarketDataHub& hub);
// `runLogin` runs the login dialog again and returns whether it was accepted.
void ReconnectServer(SocketConnection& connection, MarketDataHub& hub, const std::function<bool()>& runLogin);

// The server list of the network page.
void AddServer(ServerSettings& s, const ServerEntry& e);
bool EditServer(ServerSettings& s, int row, const ServerEntry& e);
bool DeleteServer(ServerSettings& s, int row);
struct NetworkPage {
  bool launchConn = false, autoConn = false, cycleConn = false, useProxy = false;
  std::string proxyAddress, proxyPortText;
  int selectedRow = -1;
};
// The page's OK: takes the page's values and writes "Servers.ini".
bool ApplyNetworkPage(ServerSettings& s, const NetworkPage& page);

}  // namespace hx
