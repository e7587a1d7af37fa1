/*
 * Sets up the model, protocol and socket connection for the commands that talk to the quote
 * server, and drives the login that LoginSession runs over them. The constructor points the
 * login's UI callbacks at this object's fields: failures fill `failure` and `failed`, closing sets
 * `closed` and `accepted`. LogIn then runs the poll loop until one of those flags is set. The
 * expected order is Prepare, then ParseServerOptions (which fills `servers` and the user), then
 * LogIn, and SaveAll at shutdown. SaveAll merges the failed writes of the store and the hub into a
 * single report.
 */
#include "cli/live_session.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <iterator>
#include <ostream>

#include "app/formula_environment.h"
#include "app/registry_settings.h"

namespace hx::cli {
namespace {

// Splits at the last colon. It returns false when there is no colon, when the host would be empty
// (":7709"), or when ParseInt rejects the port against 1..65535. For example, "quotes:7709" gives
// host "quotes" and port 7709.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  return ParseInt(text.substr(colon + 1), 1, 65535, port);
}

// The terminal as it was before the password prompt turned echo off; a
// signal that ends the program there puts it back first.
termios promptTerminal{};
// The signals that would otherwise end the program at the prompt with echo still off.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Resets the signal to its default action and raises it again, so the process still ends by that
// signal, but with the saved terminal settings back in place.
extern "C" void RestoreTerminalAndDie(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &promptTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// HX_PASSWORD wins when it is set. Otherwise one line is read from stdin, and the prompt and echo
// handling apply only when stdin is a terminal.
std::string ReadPassword(std::ostream& err) {
  if (const char* p = std::getenv("HX_PASSWORD")) return p;
  std::string line;
  if (::isatty(STDIN_FILENO)) {
    ::tcgetattr(STDIN_FILENO, &promptTerminal);
    // `previous` keeps each handler that was in place, so the prompt can put them all back
    // afterwards.
    struct sigaction restore {}, previous[std::size(kPromptSignals)];
    restore.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&restore.sa_mask);
    // The handlers go in before echo is turned off, so a signal at any point during the prompt
    // finds a terminal state to restore.
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &restore, &previous[i]);
    termios quiet = promptTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Asked only once echo is off: nothing typed at the prompt shows.
    err << "password: " << std::flush;
    std::getline(std::cin, line);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &promptTerminal);
    // The old handlers come back only after the terminal has been restored, so no signal can end
    // the program with echo off.
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &previous[i], nullptr);
    // The user's Enter was not echoed, so the cursor is moved to a new line here.
    err << "\n";
  } else {
    std::getline(std::cin, line);
  }
  return line;
}

}  // namespace

// The members are built in their declaration order: store, hub(store), protocol(store, hub), loop,
// then connection(loop, protocol). Reordering the fields in the header would hand these
// constructors unbuilt objects.
LiveSession::LiveSession(Context& context, std::string name)
    : c(context), command(std::move(name)), store(c.paths), hub(store), protocol(store, hub), connection(loop, protocol) {
  ui.status = [this](const std::string& t) {
    // A status line that repeats the previous one is not printed again.
    if (t != lastStatus_) c.err << "hx " << command << ": " << t << "\n";
    lastStatus_ = t;
  };
  ui.ask = [this](const std::string& title, const std::string& text) {
    failure = title + ": " + text;
    failed = true;
    return false;  // a script does not retry by itself
  };
  ui.messageBox = [this](const std::string& text) {
    failure = text;
    failed = true;
  };
  ui.warning = [this](const std::string&, const std::string& text) {
    failure = text;
    failed = true;
  };
  ui.close = [this](bool ok) {
    closed = true;
    accepted = ok;
  };
  ui.timer = [this](bool run) {
    // `timer_` of 0 means no timer is running, so repeated run requests start only one timer and
    // repeated stops do nothing.
    if (run && timer_ == 0) timer_ = loop.StartTimer(100, [this] { session_->Tick(); });
    if (!run && timer_ != 0) {
      loop.StopTimer(timer_);
      timer_ = 0;
    }
  };
}

// Settings are read into exitCode even when they are damaged. Only a failure to create the
// directories stops the command.
bool LiveSession::Prepare(int& exitCode) {
  // A session writes the tables, trades and history like the terminal does.
  if (!c.paths.CreateDirectories()) {
    c.err << "hx " << command << ": cannot create the directories under " << c.paths.programDir << "\n";
    return false;
  }
  RegistrySettings rs;
  ReadUserSettings(c, rs, exitCode);
  hub.saveLocalData = rs.option.Flag(26);
  periods = PeriodSettingsOf(rs);
  return true;
}

// Made on first use, over the `servers` that ParseServerOptions has filled by then.
LoginSession& LiveSession::Session() {
  if (!session_) session_ = std::make_unique<LoginSession>(servers, connection, protocol, store, ui);
  return *session_;
}

bool LiveSession::ParseServerOptions(std::map<std::string, std::string>& opt) {
  std::string host, proxyHost;
  int port = 0, proxyPort = 0;
  // --server must parse as HOST:PORT, and --user must be present. --proxy is optional.
  if (!opt.count("--server") || !SplitHostPort(opt["--server"], host, port) || !opt.count("--user")) {
    c.err << "hx " << command << ": --server HOST:PORT and --user are needed\n" << kUsage;
    return false;
  }
  if (opt.count("--proxy") && !SplitHostPort(opt["--proxy"], proxyHost, proxyPort)) {
    c.err << "hx " << command << ": --proxy wants HOST:PORT\n";
    return false;
  }
  // The session gets exactly one unnamed server entry, and it is the current one.
  servers.servers.push_back(ServerEntry{"", host, port});
  servers.curServer = 0;
  if (!proxyHost.empty()) {
    servers.useProxy = 1;
    servers.proxyIp = proxyHost;
    servers.proxyPort = proxyPort;
  }
  user_ = opt["--user"];
  return true;
}

bool LiveSession::LogIn() {
  LoginSession& session = Session();
  session.user = user_;
  session.password = ReadPassword(c.err);
  session.ConnectAction();
  // The wait ends when the UI reports a close or a failure, or when the bound runs out. In the
  // last case `accepted` stays false.
  loop.RunUntil([&] { return closed || failed; }, 220 * 1000);
  if (!accepted) {
    // An empty `failure` here means no UI callback fired. Once it is set it is never empty, so
    // `back()` is valid.
    if (failure.empty()) failure = "no answer from the server";
    c.err << "hx " << command << ": " << failure << (failure.back() == '\n' ? "" : "\n");
    ReportRefusals();
    return false;
  }
  c.err << "hx " << command << ": markets: " << store.markets.size() << ", instruments: " << store.instruments.size()
        << "\n";
  // This is installed only after a successful login, so losses are reported only from this point
  // on.
  connection.onConnectionLost = [this] {
    lost = true;
    c.err << "hx " << command << ": 和服务器断开连接\n";
  };
  return true;
}

void LiveSession::ReportRefusals() {
  // Each kind is printed only when its count is nonzero.
  for (Refusal kind : {Refusal::kMarkets, Refusal::kInstruments, Refusal::kNewsTexts})
    if (const uint64_t n = protocol.RefusedCount(kind)) c.err << "hx " << command << ": " << RefusalText(kind, n) << "\n";
}

int LiveSession::SaveAll(int exitCode) {
  // The history a failed write kept in memory gets its second chance here.
  std::vector<std::string> unwritten;
  // The store's failed paths are taken only when its SaveAll reports a failure. The hub's paths
  // are then added, skipping any the store already listed.
  if (!store.SaveAll()) unwritten = store.failedWrites;
  for (const std::string& p : hub.SaveUnwritten())
    if (std::find(unwritten.begin(), unwritten.end(), p) == unwritten.end()) unwritten.push_back(p);
  for (const std::string& p : unwritten)
    c.err << "hx " << command << ": cannot write " << p << ": " << WriteFailureReason(p) << "\n";
  // Any unwritten path turns the result into kExitError. Otherwise the caller's exitCode passes
  // through unchanged.
  return unwritten.empty() ? exitCode : kExitError;
}

}  // namespace hx::cli
