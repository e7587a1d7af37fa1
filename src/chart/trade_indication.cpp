/*
 * Turns a trade system's evaluation into per-bar mark words, trades and an equity curve, and draws
 * them in the main pane. TradeIndication::Evaluate copies the bars into its own series and runs
 * the formula instance. It then builds the marks with the signal pass followed by the stop pass,
 * and replays them through a test run with fees deducted. The free functions read those marks
 * back: painting, hit testing and tooltips all decode a bar's mark word through SignalsOf, so the
 * same decoding decides what is drawn, what is hit and what is described.
 */
#include "chart/trade_indication.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/equity_curve.h"
#include "analysis/trade_texts.h"
#include "base/gbk.h"
#include "marketdata/period_series.h"

namespace hx {

namespace {

// Kinds 5..9 fill on the next bar.
constexpr int kFirstNextBarKind = 5;

// Signal bits in the order of the system's signal colours and entry points.
constexpr uint32_t kSignalBits[4] = {kMarkEnterLong, kMarkExitLong, kMarkEnterShort, kMarkExitShort};
const char* const kSignalNames[4] = {"多头买入", "多头卖出", "空头买入", "空头卖出"};

// EXITLONG and ENTERSHORT marks sit above the high, and the other two sit below the low.
bool Above(int signal) { return signal == 1 || signal == 2; }  // EXITLONG, ENTERSHORT
int ShapeOf(int signal) {
  // DrawMarker shape codes indexed by signal; the signal must be 0..3.
  static constexpr int kShapes[4] = {0, 1, 3, 2};
  return kShapes[signal];
}

// What one bar's marks show: the signals (0..3) with the price kind each
// fills at, a stop standing for EXITLONG (long) or EXITSHORT (short) at the close.
struct BarSignal {
  int signal;
  int kind;
  const char* name;
};

// A word below 32 is a bit set of the four signals, each filling at the system's configured price
// kind. A word in the long-stop range becomes EXITLONG, and one in the short-stop range becomes
// EXITSHORT, both with kind 4. Any other word yields no signal.
std::vector<BarSignal> SignalsOf(uint32_t mark, const CTradeSystem& system) {
  std::vector<BarSignal> out;
  if (mark == 0) return out;
  if (mark < 32) {
    for (int s = 0; s < 4; ++s)
      if (mark & kSignalBits[s]) out.push_back({s, system.entryPriceKind[static_cast<size_t>(s)], kSignalNames[s]});
  } else if (mark >= kFirstLongStopMark && mark < kFirstShortStopMark) {
    out.push_back({1, 4, "多头止损"});
  } else if (mark >= kFirstShortStopMark && mark < kMarkOpen) {
    out.push_back({3, 4, "空头止损"});
  }
  return out;
}

// The mark word of a bar; 0 outside the marks.
uint32_t MarkOf(const std::vector<float>& marks, int bar) {
  // Indices outside the vector, such as the -1 and count that TradeSignalHit may probe, read as 0.
  return bar >= 0 && static_cast<size_t>(bar) < marks.size() ? MarkAt(marks, bar) : 0u;
}

// For example, a signal on bar 10 with kind 6 executes on bar 11.
int ExecutionBar(int bar, int kind) { return kind >= kFirstNextBarKind ? bar + 1 : bar; }


}  // namespace

TradeIndication::TradeIndication(const CTradeSystem* system, const std::vector<float>* parameters)
    : system_(system), instance_(system, parameters) {}

int TradeIndication::Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                              const std::shared_ptr<const BarColumns>& columns) {
  // Everything is cleared first, so a failed or empty run leaves no stale marks or trades; the
  // series itself is still replaced.
  marks_.clear();
  trades_.clear();
  equity_.clear();
  // A null bar pointer is treated as zero bars, and a negative count becomes 0.
  count = bars ? std::max(count, 0) : 0;
  auto series = std::make_shared<KLineSeries>(period, 0);
  series->bars.assign(bars, bars + count);
  series->count = count;
  series_ = series;
  period_ = period;
  // The marks have their own colours: the palette is not used.
  static const std::array<Colour, 16> kNoPalette{};
  int counter = 0;
  const int error = instance_.Evaluate(instrument, bars, count, period, kNoPalette, counter, columns);
  // Returns before the passes on an evaluator error, a missing system or no bars, leaving marks,
  // trades and equity empty.
  if (error != 0 || !system_ || count == 0) return error;

  // Marks over the whole series, as a test run makes them.
  marks_.assign(static_cast<size_t>(count), 0.0f);
  const TradeRules rules = TradeRules::Of(*system_);
  // Both passes write the same mark vector over bars 0..count-1. The stop pass runs after the
  // signal pass and also reads the series' prices.
  SignalPass(instance_.Outputs(), count - 1, marks_);
  StopPass(*series, rules, 0, count - 1, marks_);

  // The trades of those marks with their returns, fees deducted.
  TradeTestRun run;
  run.SetInstrument(instrument);
  run.SetSeries(series, period);
  run.SetSystem(system_);
  run.SetParameterValues(instance_.parameterValues);
  // The test range runs from the first bar's time to the last, so every mark falls inside it.
  run.SetDateRange(series->bars.front().time, series->Last().time);
  run.SetDeductFees(true);
  run.SetFeeRates(fees_);
  run.RunTradePass(marks_);
  trades_ = run.Trades();
  equity_ = EquityCurve(*series, trades_, true, fees_);
  return error;
}

std::string TradeIndication::TitleText() const {
  // Only the first title piece is used; with no pieces the title is empty.
  const std::vector<FormulaInstance::TitlePiece> pieces = instance_.TitlePieces(-1, 0);
  return pieces.empty() ? std::string() : pieces.front().text;
}

std::vector<SignalMarker> SignalMarkersAt(const KLineSeries& series, const std::vector<float>& marks,
                                          const CTradeSystem& system, int bar, const TimeMapping& time,
                                          const ValueMapping& value) {
  std::vector<SignalMarker> out;
  const KLineRecord* k = series.At(bar);
  if (!k) return out;
  const int x = time.BarToX(bar);
  const int yHigh = value.ValueToY(k->high), yLow = value.ValueToY(k->low);
  constexpr int h = kSignalMarkHalf, e = kExecutionMarkHalf;
  const std::vector<BarSignal> signals = SignalsOf(MarkOf(marks, bar), system);
  for (const BarSignal& s : signals) {
    const Colour colour = static_cast<Colour>(system.signalColour[static_cast<size_t>(s.signal)]);
    // Signal marks sit h+1 pixels past the high or low so they clear the bar. For example, a high
    // at y 100 puts an above mark's centre at 95.
    out.push_back({ShapeOf(s.signal), x, Above(s.signal) ? yHigh - h - 1 : yLow + h + 1, h, h, colour});
  }
  // The execution marks after the signal marks.
  for (const BarSignal& s : signals) {
    const float price = PriceOfKind(series, bar, s.kind);
    // The negated test also rejects NaN. Only the execution mark is dropped; the signal mark
    // stays.
    if (!(price > 0)) continue;  // no next bar yet
    const Colour colour = static_cast<Colour>(system.signalColour[static_cast<size_t>(s.signal)]);
    out.push_back({7, time.BarToX(ExecutionBar(bar, s.kind)), value.ValueToY(price), e, e, colour});
  }
  return out;
}

void PaintTradeSignals(Canvas& canvas, const KLineSeries& series, const std::vector<float>& marks,
                       const CTradeSystem& system, const TimeMapping& time, const ValueMapping& value,
                       Colour background) {
  const int first = std::max(time.FirstVisible(), 0);
  // Stops at whichever ends first: the visible range, the series or the marks.
  const int last = std::min({time.LastVisible(), series.count - 1, static_cast<int>(marks.size()) - 1});
  for (int bar = first; bar <= last; ++bar) {
    if (MarkOf(marks, bar) == 0) continue;
    for (const SignalMarker& m : SignalMarkersAt(series, marks, system, bar, time, value))
      DrawMarker(canvas, m.shape, m.x, m.y, m.hw, m.hh, m.colour, 1, true, background);
  }
}

void PaintTradeLines(Canvas& canvas, const KLineSeries& series, const std::vector<TradeRecord>& trades,
                     const TimeMapping& time, const ValueMapping& value, Colour win, Colour loss) {
  if (series.count <= 0) return;
  const int first = time.FirstVisible(), last = time.LastVisible();
  const int lastBar = series.count - 1;
  for (const TradeRecord& t : trades) {
    if (t.entryBar < 0 || t.entryBar > lastBar) continue;
    // An open trade, or one without an exit bar, runs to the last bar and is valued at the last
    // close.
    const bool open = t.IsOpen() || t.exitBar < 0;
    const int exitBar = open ? lastBar : std::min(t.exitBar, lastBar);
    // A trade overlapping the visible range is drawn even when both of its ends are off screen.
    if (t.entryBar > last || exitBar < first) continue;
    const float entry = EntryFill(t);
    const float exit = open ? series.Last().close : ExitFill(t);
    if (!(entry > 0) || !(exit > 0)) continue;
    // A trade held gains when the price moved its way.
    const bool gained = open ? (t.direction == kDirectionShort ? exit < entry : exit > entry) : t.returnPct > 0;
    canvas.SetPen(gained ? win : loss, 1, open ? PenStyle::kDash : PenStyle::kSolid);
    canvas.Line({time.BarToX(t.entryBar), value.ValueToY(entry)}, {time.BarToX(exitBar), value.ValueToY(exit)});
  }
}

std::optional<int> TradeSignalHit(Point p, const KLineSeries& series, const std::vector<float>& marks,
                                  const CTradeSystem& system, const TimeMapping& time, const ValueMapping& value) {
  const int at = time.XToBar(p.x);
  // An execution mark may stand on the bar after its signal.
  for (int bar : {at, at - 1, at + 1}) {
    if (MarkOf(marks, bar) == 0) continue;
    for (const SignalMarker& m : SignalMarkersAt(series, marks, system, bar, time, value))
      if (std::abs(p.x - m.x) <= m.hw + 1 && std::abs(p.y - m.y) <= m.hh + 1) return bar;
  }
  return std::nullopt;
}

std::string TradeSignalTipText(const KLineSeries& series, const std::vector<float>& marks,
                               const CTradeSystem& system, int bar) {
  // The system's name is converted from GBK so the whole tip is UTF-8.
  std::string text = "交易指示\r\n" + GbkToUtf8(system.name);
  for (const BarSignal& s : SignalsOf(MarkOf(marks, bar), system)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " %.2f", static_cast<double>(PriceOfKind(series, bar, s.kind)));
    text += std::string("\r\n") + s.name + buf;
  }
  return text;
}

}  // namespace hx
