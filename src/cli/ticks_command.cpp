// hx ticks: the day's trades of one instrument as the tick detail list
// classifies them, then the new ones as they arrive.
#include <map>
#include <ostream>

#include "base/gbk.h"
#include "cli/cli_common.h"
#include "cli/live_session.h"
#include "views/tick_detail.h"

namespace hx::cli {
namespace {

const char* const kCmd = "ticks";
// How long the day's trades may take to come.
constexpr int64_t kTicksReplyMs = 30000;

// Prints each trade of the instrument once, oldest first.
class TickPrinter : public DataObserver {
 public:
  TickPrinter(MarketDataHub& hub, InstrumentInfo& inst, std::ostream& out) : DataObserver(hub), inst_(inst), out_(out) {}

  void OnData(const void* subject, uint32_t type) override {
    if (subject != &inst_) return;
    if (type == kMsgTicks) arrived = true;
    if (!arrived || (type != kMsgTicks && type != kMsgQuoteUpdate)) return;
    // A whole day's reply may hold fewer trades than were merged before it.
    if (printed_ > inst_.ticks.size()) printed_ = inst_.ticks.size();
    for (; printed_ < inst_.ticks.size(); ++printed_) {
      const size_t i = printed_;
      const TradeNature n = ClassifyTrade(inst_.ticks[i], inst_.ticks[i].seventh - PreviousTrade(inst_, i).seventh);
      out_ << TickCellText(inst_, i, 0) << '\t' << TickCellText(inst_, i, 1) << '\t' << TickCellText(inst_, i, 3)
           << '\t' << TickCellText(inst_, i, 4) << '\t' << (n.side == ' ' ? std::string() : std::string(1, n.side))
           << '\t' << n.Words() << '\n';
    }
    out_ << std::flush;
  }

  bool arrived = false;

 private:
  InstrumentInfo& inst_;
  std::ostream& out_;
  size_t printed_ = 0;
};

}  // namespace

int CmdTicks(Context& c) {
  std::map<std::string, std::string> opt;
  if (!ParseOptions(c, kCmd, {"--server", "--user", "--code", "--seconds"}, opt, nullptr))
    return kExitUsage;
  if (!opt.count("--code")) {
    c.err << "hx ticks: --code CODE is needed\n";
    return kExitUsage;
  }
  int seconds = 0;
  if (opt.count("--seconds") && !ParseInt(opt["--seconds"], 0, 86400 * 7, seconds)) {
    c.err << "hx ticks: --seconds must be a whole number of seconds\n";
    return kExitUsage;
  }
  int exitCode = kExitOk;
  LiveSession live(c, kCmd);
  if (!live.Prepare(exitCode)) return kExitError;
  if (!live.ParseServerOptions(opt)) return kExitUsage;
  if (!live.LogIn()) return kExitError;
  InstrumentInfo* inst = live.store.FindByCode(Utf8ToGbk(opt["--code"]));
  if (!inst) {
    c.err << "hx ticks: no instrument '" << Cell(Utf8ToGbk(opt["--code"])) << "'\n";
    return kExitError;
  }
  TickPrinter printer(live.hub, *inst, c.out);
  live.hub.Watch(printer, *inst);
  c.out << "time\tprice\tvolume\toiChange\tside\ttext\n" << std::flush;
  live.protocol.RequestData({inst}, kMsgQuotes);
  live.protocol.RequestData({inst}, kMsgTicks);
  live.loop.RunUntil([&] { return live.lost || printer.arrived; }, kTicksReplyMs);
  if (!printer.arrived) {
    c.err << "hx ticks: the server sent no trades of '" << Cell(inst->Code()) << "'\n";
    live.ReportRefusals();
    live.SaveAll(exitCode);
    return kExitError;
  }
  // --seconds: the live tape after the day's trades.
  if (seconds > 0) live.loop.RunUntil([&] { return live.lost; }, static_cast<int64_t>(seconds) * 1000);
  live.ReportRefusals();
  return live.SaveAll(exitCode);
}

}  // namespace hx::cli
