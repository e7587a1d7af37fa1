// hx connect: the login sequence, the watched quotes, and the saves of a
// shutdown.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>

#include "app/registry_settings.h"
#include "base/event_loop.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "cli/cli_common.h"
#include "marketdata/instrument_store.h"
#include "marketdata/quote.h"
#include "marketdata/realtime.h"
#include "net/login_session.h"
#include "net/protocol.h"
#include "net/socket_connection.h"

namespace hx::cli {
namespace {

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  return ParseInt(text.substr(colon + 1), 1, 65535, port);
}

// The terminal as it was before the password prompt turned echo off; a
// signal that ends the program there puts it back first.
termios promptTerminal{};
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndDie(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &promptTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string ReadPassword(std::ostream& err) {
  if (const char* p = std::getenv("HX_PASSWORD")) return p;
  std::string line;
  if (::isatty(STDIN_FILENO)) {
    ::tcgetattr(STDIN_FILENO, &promptTerminal);
    struct sigaction restore {}, previous[std::size(kPromptSignals)];
    restore.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &restore, &previous[i]);
    termios quiet = promptTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Asked only once echo is off: nothing typed at the prompt shows.
    err << "password: " << std::flush;
    std::getline(std::cin, line);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &promptTerminal);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &previous[i], nullptr);
    err << "\n";
  } else {
    std::getline(std::cin, line);
  }
  return line;
}

// Prints every quote and update of the watched instruments.
class QuotePrinter : public DataObserver {
 public:
  QuotePrinter(MarketDataHub& hub, std::ostream& out) : DataObserver(hub), out_(out) {}
  void OnData(const void* subject, uint32_t type) override {
    if (type != kMsgQuotes && type != kMsgQuoteUpdate) return;
    const auto& inst = *static_cast<const InstrumentInfo*>(subject);
    auto value = [&](int id) {
      float v = QuoteField(inst, id);
      return v <= kNoValue ? std::string() : Num(v);
    };
    out_ << FormatLocalTime(inst.quoteTime) << '\t' << Cell(inst.Code()) << '\t' << value(kFieldLast) << '\t'
         << value(kFieldVolume) << '\t' << value(kFieldOpenInterest) << '\t' << value(kFieldBid1) << '\t'
         << value(kFieldAsk1) << '\n'
         << std::flush;
  }

 private:
  std::ostream& out_;
};

}  // namespace

int CmdConnect(Context& c) {
  std::map<std::string, std::string> opt;
  bool offline = false;
  std::vector<std::string> rest;
  for (const std::string& a : c.args) {
    if (a == "--offline")
      offline = true;
    else
      rest.push_back(a);
  }
  c.args = rest;
  if (!ParseOptions(c, "connect", {"--server", "--user", "--proxy", "--watch", "--history", "--seconds"}, opt, nullptr))
    return kExitUsage;

  // A session writes the tables, trades and history like the terminal does.
  if (!c.paths.CreateDirectories()) {
    c.err << "hx connect: cannot create the directories under " << c.paths.programDir << "\n";
    return kExitError;
  }
  int exitCode = kExitOk;
  InstrumentStore store(c.paths);
  MarketDataHub hub(store);
  Protocol protocol(store, hub);
  PollLoop loop;
  SocketConnection connection(loop, protocol);
  {
    RegistrySettings rs;
    ReadUserSettings(c, rs, exitCode);
    hub.saveLocalData = rs.option.Flag(26);
  }

  ServerSettings servers;
  bool closed = false, accepted = false, failed = false;
  std::string failure, lastStatus;
  int timer = 0;
  LoginSession* sessionPtr = nullptr;
  LoginUi ui;
  ui.status = [&](const std::string& t) {
    if (t != lastStatus) c.err << "hx connect: " << t << "\n";
    lastStatus = t;
  };
  ui.ask = [&](const std::string& title, const std::string& text) {
    failure = title + ": " + text;
    failed = true;
    return false;  // a script does not retry by itself
  };
  ui.messageBox = [&](const std::string& text) {
    failure = text;
    failed = true;
  };
  ui.warning = [&](const std::string&, const std::string& text) {
    failure = text;
    failed = true;
  };
  ui.close = [&](bool ok) {
    closed = true;
    accepted = ok;
  };
  ui.timer = [&](bool run) {
    if (run && timer == 0) timer = loop.StartTimer(100, [&] { sessionPtr->Tick(); });
    if (!run && timer != 0) {
      loop.StopTimer(timer);
      timer = 0;
    }
  };

  if (offline) {
    // The session's own load keeps its report to itself: the files are read
    // here first so that each damaged one is named. An empty "Market.dat"
    // gives no markets, and the session then reads it again to the same end.
    const LoadReport report = store.LoadOffline();
    LoginSession session(servers, connection, protocol, store, ui);
    sessionPtr = &session;
    session.OfflineAction();
    if (!accepted) {
      c.err << "hx connect: " << failure << " (" << c.paths.systemDir << "Market.dat)\n";
      return kExitError;
    }
    std::vector<std::string> damaged = report.problems;
    for (const std::string& p : store.blockProblems)
      if (std::find(damaged.begin(), damaged.end(), p) == damaged.end()) damaged.push_back(p);
    for (const std::string& p : damaged) c.err << "hx connect: damaged: " << p << "\n";
    if (!damaged.empty()) MarkDamaged(exitCode);
    c.err << "hx connect: off-line, markets: " << store.markets.size() << ", instruments: " << store.instruments.size()
          << "\n";
    return exitCode;
  }

  std::string host, proxyHost;
  int port = 0, proxyPort = 0;
  if (!opt.count("--server") || !SplitHostPort(opt["--server"], host, port) || !opt.count("--user")) {
    c.err << "hx connect: --server HOST:PORT and --user are needed\n" << kUsage;
    return kExitUsage;
  }
  if (opt.count("--proxy") && !SplitHostPort(opt["--proxy"], proxyHost, proxyPort)) {
    c.err << "hx connect: --proxy wants HOST:PORT\n";
    return kExitUsage;
  }
  int seconds = 10;
  if (opt.count("--seconds") && !ParseInt(opt["--seconds"], 0, 86400 * 7, seconds)) {
    c.err << "hx connect: --seconds must be a whole number of seconds\n";
    return kExitUsage;
  }
  int historyType = 0;
  if (opt.count("--history")) {
    const std::string& h = opt["--history"];
    historyType = h == "day" ? kMsgHistoryDay : h == "1m" ? kMsgHistoryMin1 : h == "5m" ? kMsgHistoryMin5 : -1;
    if (historyType < 0) {
      c.err << "hx connect: --history is day, 1m or 5m\n";
      return kExitUsage;
    }
  }
  servers.servers.push_back(ServerEntry{"", host, port});
  servers.curServer = 0;
  if (!proxyHost.empty()) {
    servers.useProxy = 1;
    servers.proxyIp = proxyHost;
    servers.proxyPort = proxyPort;
  }
  LoginSession session(servers, connection, protocol, store, ui);
  sessionPtr = &session;
  session.user = opt["--user"];
  session.password = ReadPassword(c.err);
  session.ConnectAction();
  // What the server sent and was not taken, said once with its final count.
  auto reportRefusals = [&] {
    for (Refusal kind : {Refusal::kMarkets, Refusal::kInstruments, Refusal::kNewsTexts})
      if (const uint64_t n = protocol.RefusedCount(kind)) c.err << "hx connect: " << RefusalText(kind, n) << "\n";
  };
  loop.RunUntil([&] { return closed || failed; }, 220 * 1000);
  if (!accepted) {
    if (failure.empty()) failure = "no answer from the server";
    c.err << "hx connect: " << failure << (failure.back() == '\n' ? "" : "\n");
    reportRefusals();
    return kExitError;
  }
  c.err << "hx connect: markets: " << store.markets.size() << ", instruments: " << store.instruments.size() << "\n";

  bool lost = false;
  connection.onConnectionLost = [&] {
    lost = true;
    c.err << "hx connect: 和服务器断开连接\n";
  };
  QuotePrinter printer(hub, c.out);
  std::vector<InstrumentInfo*> watched;
  if (opt.count("--watch")) {
    std::string codes = opt["--watch"];
    size_t pos = 0;
    while (pos <= codes.size()) {
      size_t comma = codes.find(',', pos);
      std::string code = Utf8ToGbk(codes.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      pos = comma == std::string::npos ? codes.size() + 1 : comma + 1;
      if (code.empty()) continue;
      InstrumentInfo* inst = store.FindByCode(code);
      if (!inst) {
        c.err << "hx connect: no instrument '" << Cell(code) << "'\n";
        continue;
      }
      hub.Watch(printer, *inst);
      watched.push_back(inst);
    }
  }
  c.out << "time\tcode\tlast\tvolume\topenInterest\tbid1\task1\n" << std::flush;
  if (!watched.empty()) {
    for (uint16_t type : {uint16_t{kMsgQuotes}, uint16_t{kMsgTicks}, uint16_t{kMsgMinutes}}) protocol.RequestData(watched, type);
    if (historyType) protocol.RequestData(watched, static_cast<uint16_t>(historyType));
  }
  loop.RunUntil([&] { return lost; }, static_cast<int64_t>(seconds) * 1000);
  reportRefusals();
  // The saves of a shutdown; the history a failed write kept in memory gets
  // its second chance here.
  std::vector<std::string> unwritten;
  if (!store.SaveAll()) unwritten = store.failedWrites;
  for (const std::string& p : hub.SaveUnwritten())
    if (std::find(unwritten.begin(), unwritten.end(), p) == unwritten.end()) unwritten.push_back(p);
  for (const std::string& p : unwritten)
    c.err << "hx connect: cannot write " << p << ": " << WriteFailureReason(p) << "\n";
  return unwritten.empty() ? exitCode : kExitError;
}

}  // namespace hx::cli
