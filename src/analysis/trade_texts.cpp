/*
 * Turns a run's trades and summary into the UTF-8 texts of the trade lists. Two local helpers
 * write into fixed buffers: Format renders a time through LocalTm and strftime, and Fixed renders
 * a number through snprintf. DetailSourceOf copies what a run holds, and the cell, status and
 * copy-text builders then read only those copies, never the run itself.
 */
#include "analysis/trade_texts.h"

#include <cstdio>

#include "base/local_time.h"

namespace hx {
namespace {

std::string Format(const char* fmt, int64_t t) {
  const std::tm tm = LocalTm(t);
  char buf[64];
  // strftime returns 0 when the result does not fit, so an overlong result becomes an empty
  // string; the two formats used here are far shorter than 64 bytes.
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string Fixed(const char* fmt, double v) {
  char buf[64];
  // snprintf always terminates the buffer, so a result longer than 63 characters is cut instead of
  // overrunning.
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

// The test is on raw seconds, not on local time: t = 259200 (3 × 86400) leaves remainder 0 and
// shows only the date, while t = 262800 leaves 3600 and also shows the clock.
std::string TradeTimeText(int64_t t) { return Format(t % 86400 == 0 ? "%y/%m/%d" : "%y/%m/%d %H:%M", t); }

std::string TradeTimeTextForPeriod(int64_t t, int32_t period) {
  // Chosen by period, not by the time itself: every period above kPeriodMinN drops the clock, even
  // for a time that is not midnight.
  return Format(period > kPeriodMinN ? "%y/%m/%d" : "%y/%m/%d %H:%M", t);
}

std::string DirectionText(int32_t direction) { return direction == kDirectionShort ? "空头" : "多头"; }

std::string CloseReasonText(uint32_t reason) {
  switch (reason) {
    case kMarkExitLong: return "多头卖出";
    case kMarkEnterLong: return "多头买入";
    case kMarkEnterShort: return "空头买入";
    case kMarkExitShort: return "空头卖出";
    // Any reason not matched above counts as a stop: kFirstShortStopMark and higher reads as a
    // short stop, and everything lower, including 0, reads as a long stop.
    default: return reason >= kFirstShortStopMark ? "空头止损" : "多头止损";
  }
}

float EntryFill(const TradeRecord& t) { return t.direction == kDirectionShort ? t.sellPrice : t.buyPrice; }
// A short opens with a sale and closes with a purchase, so the two fills swap by direction.
float ExitFill(const TradeRecord& t) { return t.direction == kDirectionShort ? t.buyPrice : t.sellPrice; }

TradeDetailSource DetailSourceOf(const TradeTestRun& run, std::string instrumentName) {
  TradeDetailSource s;
  s.instrumentName = std::move(instrumentName);
  s.period = run.Period();
  // The trades are copied, so the source stays valid when the run is rerun, given another system
  // or removed.
  s.trades = run.Trades();
  s.wins = run.Summary().wins;
  s.losses = run.Summary().losses;
  return s;
}

const std::vector<std::string>& TradeDetailColumns() {
  static const std::vector<std::string> columns{"品种名称", "交易类型", "开仓时间", "买入价格",
                                                "平仓时间", "卖出价格", "平仓原因", "收益率"};
  return columns;
}

std::vector<std::string> TradeDetailCells(const std::string& name, const TradeRecord& t) {
  // A price of -1 marks an unknown price and is shown as an empty cell.
  auto price = [](float p) { return p == -1.0f ? std::string() : Fixed("%.2f", p); };
  const bool open = t.IsOpen();
  return {name,
          DirectionText(t.direction),
          TradeTimeText(t.entryTime),
          price(t.buyPrice),
          open ? std::string() : TradeTimeText(t.exitTime),
          // An open short's sell price is its entry fill: known, so shown.
          open && t.direction != kDirectionShort ? std::string() : price(t.sellPrice),
          open ? std::string() : CloseReasonText(t.closeReason),
          open ? std::string() : Fixed("%.2f%%", t.returnPct)};
}

std::string TradeDetailStatus(const std::string& systemName, const std::vector<TradeDetailSource>& runs) {
  int64_t trades = 0, wins = 0, losses = 0;
  for (const TradeDetailSource& r : runs) {
    // Counted in 64 bits because the totals add up across every run of the batch.
    trades += static_cast<int64_t>(r.trades.size());
    wins += r.wins;
    losses += r.losses;
  }
  // Only the fixed part with the counts goes into this buffer; the system name is joined outside
  // it, so a long name is never cut.
  char buf[160];
  std::snprintf(buf, sizeof buf, ", 品种:%zu只, 交易:%lld次, 盈利:%lld次, 亏损:%lld次", runs.size(),
                static_cast<long long>(trades), static_cast<long long>(wins), static_cast<long long>(losses));
  return "交易系统:" + systemName + buf;
}

std::string TradeDetailCopyText(const std::string& systemName, const std::vector<TradeDetailSource>& runs) {
  std::string out = TradeDetailStatus(systemName, runs) + "\r\n";
  for (const std::string& c : TradeDetailColumns()) out += c + "\t";
  out += "\r\n";
  for (const TradeDetailSource& r : runs) {
    for (const TradeRecord& t : r.trades) {
      // Times here follow the run's period, not the whole-day test that the list cells use.
      out += r.instrumentName + "\t" + DirectionText(t.direction) + "\t\t" +
             TradeTimeTextForPeriod(t.entryTime, r.period) + "\t";
      // An open trade's line ends at its entry fill: the sell price for a short, the buy price for
      // a long, and no exit fields.
      if (t.IsOpen()) {
        out += Fixed("%.2f", EntryFill(t)) + "\r\n";
        continue;
      }
      out += Fixed("%.2f", t.buyPrice) + "\t\t" + TradeTimeTextForPeriod(t.exitTime, r.period) + "\t" +
             Fixed("%.2f", t.sellPrice) + "\t\t" + CloseReasonText(t.closeReason) + "\t" +
             Fixed("%.1f%%", t.returnPct) + "\r\n";
    }
  }
  return out;
}

}  // namespace hx
