// hx connect: the login sequence, the watched quotes, and the saves of a
// shutdown.
#include <algorithm>
#include <map>
#include <ostream>

#include "base/gbk.h"
#include "base/local_time.h"
#include "cli/cli_common.h"
#include "cli/live_session.h"
#include "marketdata/quote.h"

namespace hx::cli {
namespace {

// Prints every quote and update of the watched instruments.
class QuotePrinter : public DataObserver {
 public:
  // The DataObserver base is built with the hub. The hub then calls OnData for the instruments
  // this printer is made to watch with hub.Watch.
  QuotePrinter(MarketDataHub& hub, std::ostream& out) : DataObserver(hub), out_(out) {}
  void OnData(const void* subject, uint32_t type) override {
    // Ticks, minutes and history are also requested for watched instruments, but only quote and
    // quote-update messages make a row here. Every other message type is ignored.
    if (type != kMsgQuotes && type != kMsgQuoteUpdate) return;
    const auto& inst = *static_cast<const InstrumentInfo*>(subject);
    // A field at or below kNoValue prints as an empty cell rather than a number, so each row still
    // has the seven columns of the header.
    auto value = [&](int id) {
      float v = QuoteField(inst, id);
      return v <= kNoValue ? std::string() : Num(v);
    };
    // The row is flushed at once, so a reader on a pipe sees each quote as it arrives.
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
    // --offline takes no value, so it is taken out of the arguments before ParseOptions, which
    // accepts only the listed options.
    if (a == "--offline")
      offline = true;
    else
      rest.push_back(a);
  }
  c.args = rest;
  if (!ParseOptions(c, "connect", {"--server", "--user", "--proxy", "--watch", "--history", "--seconds"}, opt, nullptr))
    return kExitUsage;

  // Prepare, MarkDamaged and SaveAll may raise this code. It starts at kExitOk and is returned
  // unless a hard failure returns earlier.
  int exitCode = kExitOk;
  LiveSession live(c, "connect");
  if (!live.Prepare(exitCode)) return kExitError;
  InstrumentStore& store = live.store;
  MarketDataHub& hub = live.hub;
  Protocol& protocol = live.protocol;

  if (offline) {
    // The session's own load keeps its report to itself: the files are read
    // here first so that each damaged one is named. An empty "Market.dat"
    // gives no markets, and the session then reads it again to the same end.
    const LoadReport report = store.LoadOffline();
    // This sets live.accepted, and live.failure when the markets file is refused.
    live.Session().OfflineAction();
    if (!live.accepted) {
      c.err << "hx connect: " << live.failure << " (" << c.paths.systemDir << "Market.dat)\n";
      return kExitError;
    }
    // The load report and the store's block problems can name the same file. Merging them without
    // duplicates prints each damaged file once.
    std::vector<std::string> damaged = report.problems;
    for (const std::string& p : store.blockProblems)
      if (std::find(damaged.begin(), damaged.end(), p) == damaged.end()) damaged.push_back(p);
    for (const std::string& p : damaged) c.err << "hx connect: damaged: " << p << "\n";
    if (!damaged.empty()) MarkDamaged(exitCode);
    c.err << "hx connect: off-line, markets: " << store.markets.size() << ", instruments: " << store.instruments.size()
          << "\n";
    return exitCode;
  }

  // The server options matter only on-line, so they are checked after the off-line branch.
  if (!live.ParseServerOptions(opt)) return kExitUsage;
  int seconds = 10;
  // The default is 10 seconds, and the limit runs from 0 to 7 days (604800 seconds).
  if (opt.count("--seconds") && !ParseInt(opt["--seconds"], 0, 86400 * 7, seconds)) {
    c.err << "hx connect: --seconds must be a whole number of seconds\n";
    return kExitUsage;
  }
  int historyType = 0;
  if (opt.count("--history")) {
    const std::string& h = opt["--history"];
    // Each name maps to a message type and an unknown name to -1. A historyType of 0 means no
    // history was asked for.
    historyType = h == "day" ? kMsgHistoryDay : h == "1m" ? kMsgHistoryMin1 : h == "5m" ? kMsgHistoryMin5 : -1;
    if (historyType < 0) {
      c.err << "hx connect: --history is day, 1m or 5m\n";
      return kExitUsage;
    }
  }
  if (!live.LogIn()) return kExitError;
  QuotePrinter printer(hub, c.out);
  std::vector<InstrumentInfo*> watched;
  if (opt.count("--watch")) {
    std::string codes = opt["--watch"];
    size_t pos = 0;
    // Setting pos past the end stops the loop after the last piece. "A,,B" gives "A", "" and "B",
    // and the empty piece is skipped. An unknown code is reported but does not stop the command.
    while (pos <= codes.size()) {
      size_t comma = codes.find(',', pos);
      // The code is converted to GBK before the store lookup.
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
    // One request per data type covers all watched instruments. Nothing is requested when no code
    // matched.
    for (uint16_t type : {uint16_t{kMsgQuotes}, uint16_t{kMsgTicks}, uint16_t{kMsgMinutes}}) protocol.RequestData(watched, type);
    if (historyType) protocol.RequestData(watched, static_cast<uint16_t>(historyType));
  }
  // The loop runs until the connection is lost or the time is up, whichever comes first. The limit
  // is given in milliseconds.
  live.loop.RunUntil([&] { return live.lost; }, static_cast<int64_t>(seconds) * 1000);
  live.ReportRefusals();
  // The saves of a shutdown.
  return live.SaveAll(exitCode);
}

}  // namespace hx::cli
