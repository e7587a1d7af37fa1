#pragma once
// The main pane's trade-system indication: the system evaluated for the
// chart's series and turned into one mark word per bar (signal pass and stop
// pass), the trades those marks make (trade pass, fees deducted) and the
// equity curve of those trades; and the painting of the marks and trades.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/run_summary.h"
#include "analysis/trade_test.h"
#include "chart/canvas.h"
#include "chart/coordinates.h"
#include "chart/indicator_painter.h"

namespace hx {

// Half-sizes of a signal mark and of the execution-price mark.
inline constexpr int kSignalMarkHalf = 4;
inline constexpr int kExecutionMarkHalf = 3;

class TradeIndication {
 public:
  // Parameter values from `parameters` when given, else the system's defaults.
  explicit TradeIndication(const CTradeSystem* system, const std::vector<float>* parameters = nullptr);

  const CTradeSystem* system() const { return system_; }
  FormulaInstance& instance() { return instance_; }
  const FormulaInstance& instance() const { return instance_; }
  void SetEnvironment(const FormulaEnvironment* environment) { instance_.SetEnvironment(environment); }
  // The fee rates the trades' returns deduct.
  void SetFees(const FeeRates& fees) { fees_ = fees; }
  const FeeRates& fees() const { return fees_; }

  // Runs the system over the whole series, then the three passes. Returns the
  // evaluator's code; on failure there are no marks and no trades.
  int Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
               const std::shared_ptr<const BarColumns>& columns = {});

  int error() const { return instance_.error; }
  // "<name>指标<message>" after a failed evaluation, else "".
  std::string ErrorText() const { return instance_.ErrorText(); }
  // The system's name with its parameter values, as the title shows it (UTF-8).
  std::string TitleText() const;

  // What the last evaluation ran on (null before one).
  const std::shared_ptr<const KLineSeries>& series() const { return series_; }
  int period() const { return period_; }
  const std::vector<float>& marks() const { return marks_; }
  const std::vector<TradeRecord>& trades() const { return trades_; }
  const std::vector<float>& equity() const { return equity_; }

  // Chosen with the mouse, for Delete.
  bool selected = false;

 private:
  const CTradeSystem* system_;
  FormulaInstance instance_;
  FeeRates fees_;
  std::shared_ptr<const KLineSeries> series_;
  int period_ = 0;
  std::vector<float> marks_;
  std::vector<TradeRecord> trades_;
  std::vector<float> equity_;
};

// One mark the signal painter draws (DrawMarker's arguments, filled).
struct SignalMarker {
  int shape = 0;
  int x = 0, y = 0, hw = 0, hh = 0;
  Colour colour = 0;
  bool operator==(const SignalMarker&) const = default;
};

// The marks of one bar: a signal mark per signal bit (ENTERLONG arrow up below
// the low, EXITLONG arrow down above the high, ENTERSHORT triangle down above
// the high, EXITSHORT triangle up below the low; a long stop as EXITLONG and
// a short stop as EXITSHORT), each followed by its execution mark at the fill
// price, on the next bar for the kinds that fill there (stops: this close).
std::vector<SignalMarker> SignalMarkersAt(const KLineSeries& series, const std::vector<float>& marks,
                                          const CTradeSystem& system, int bar, const TimeMapping& time,
                                          const ValueMapping& value);
// Every visible bar's marks.
void PaintTradeSignals(Canvas& canvas, const KLineSeries& series, const std::vector<float>& marks,
                       const CTradeSystem& system, const TimeMapping& time, const ValueMapping& value,
                       Colour background);
// A line from each trade's entry (bar, fill) to its exit (bar, fill) for the
// trades that reach into the visible bars: `win` for a trade that gained,
// `loss` otherwise; a trade still open runs dashed to the last bar's close.
void PaintTradeLines(Canvas& canvas, const KLineSeries& series, const std::vector<TradeRecord>& trades,
                     const TimeMapping& time, const ValueMapping& value, Colour win, Colour loss);
// The bar whose marks lie under p; none when no mark is there.
std::optional<int> TradeSignalHit(Point p, const KLineSeries& series, const std::vector<float>& marks,
                                  const CTradeSystem& system, const TimeMapping& time, const ValueMapping& value);
// The hover tip over a bar's marks: "交易指示\r\n", the system's name, then a
// line per signal with its name and fill (UTF-8).
std::string TradeSignalTipText(const KLineSeries& series, const std::vector<float>& marks,
                               const CTradeSystem& system, int bar);

}  // namespace hx
