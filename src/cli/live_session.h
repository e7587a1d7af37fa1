#pragma once
// What the commands that talk to the quote server share: the model, the
// connection and the terminal's login sequence as `hx connect` runs it.
#include <map>
#include <memory>
#include <string>

#include "base/event_loop.h"
#include "cli/cli_common.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"
#include "marketdata/realtime.h"
#include "net/login_session.h"
#include "net/protocol.h"
#include "net/server_settings.h"
#include "net/socket_connection.h"

namespace hx::cli {

class LiveSession {
 public:
  // `command` names the messages ("hx connect: ...").
  LiveSession(Context& c, std::string command);
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // The directories and the user's settings, as the terminal starts.
  // False (with a message) when the directories cannot be made.
  bool Prepare(int& exitCode);
  // --server, --user and --proxy; false (with a message) on a usage error.
  bool ParseServerOptions(std::map<std::string, std::string>& opt);
  // The login sequence over this session's model (made on first use).
  LoginSession& Session();
  // Password, connection and login; true when the server accepted it (the
  // tables are then loaded). Lost connections are reported from then on.
  bool LogIn();
  // The server's refusals, said once with their final counts.
  void ReportRefusals();
  // The saves of a shutdown; kExitError when a write failed.
  int SaveAll(int exitCode);

  Context& c;
  std::string command;
  InstrumentStore store;
  MarketDataHub hub;
  Protocol protocol;
  PollLoop loop;
  SocketConnection connection;
  ServerSettings servers;
  LoginUi ui;
  PeriodSettings periods;  // from the user's settings (Prepare)
  bool closed = false, accepted = false, failed = false, lost = false;
  std::string failure;

 private:
  std::string user_, lastStatus_;
  int timer_ = 0;
  std::unique_ptr<LoginSession> session_;
};

}  // namespace hx::cli
