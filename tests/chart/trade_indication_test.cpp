#include "chart/trade_indication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/bars.h"
#include "analysis/equity_curve.h"
#include "chart/chart_panes.h"
#include "formula/formula_compiler.h"
#include "marketdata/period_series.h"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;
using test_bars::Days;
using test_bars::Flat;

class StandInTime : public TimeMapping {
 public:
  StandInTime(int first, int last) : first_(first), last_(last) {}
  int BarToX(int bar) const override { return 10 * bar; }
  int XToBar(int x) const override { return static_cast<int>(std::floor((x + 5) / 10.0)); }
  int HalfBodyWidth() const override { return 3; }
  double PixelsPerBar() const override { return 10; }
  int FirstVisible() const override { return first_; }
  int LastVisible() const override { return last_; }

 private:
  int first_, last_;
};

class StandInValue : public ValueMapping {
 public:
  int ValueToY(double v) const override { return static_cast<int>(std::floor(1000 - 10 * v + 0.5)); }
  double YToValue(int y) const override { return (1000 - y) / 10.0; }
};

constexpr Colour kEnterLong = 0x000011, kExitLong = 0x000022, kEnterShort = 0x000033, kExitShort = 0x000044;
constexpr Colour kBack = 0x010101;

std::unique_ptr<CTradeSystem> System(const std::string& text, std::array<int32_t, 4> kinds = {4, 4, 4, 4}) {
  auto f = std::make_unique<CTradeSystem>();
  f->name = "TEST";
  f->source = text;
  f->paramCount = 1;
  f->paramNames[0] = "N";
  f->params[0] = {3, 1, 100, 1};
  f->entryPriceKind = kinds;
  f->signalColour = {static_cast<int32_t>(kEnterLong), static_cast<int32_t>(kExitLong),
                     static_cast<int32_t>(kEnterShort), static_cast<int32_t>(kExitShort)};
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

// Bar 1 rises (enter long at 10), bar 2 falls to 9 without a signal (a 10 %
// loss: the 8 % max-loss stop), bar 3 rises (enter at 12), bar 4 falls
// more than 0.5 (exit at 11).
std::shared_ptr<KLineSeries> StopBars() {
  return Days({Flat(10), {9, 10, 9, 10}, Flat(9), {9, 12, 9, 12}, {12, 12, 11, 11}, Flat(11)});
}
constexpr const char* kStopSystem = "ENTERLONG:C>O; EXITLONG:C<O-0.5*N/3;";

TEST(TradeIndication, MarksAreTheSignalAndStopPassesAndTradesTheTradePassOfAFullTestRun) {
  auto sys = System(kStopSystem);
  sys->stops.maxLossOn = 1;
  sys->stops.maxLossRate = 0.08f;
  const auto bars = StopBars();
  TradeIndication ind(sys.get());
  ind.SetFees({0.1f, 0.2f});
  ASSERT_EQ(ind.Evaluate(nullptr, bars->bars.data(), bars->count, kPeriodDay), 0);

  // By hand: signals on bars 1, 3 (ENTERLONG) and 4 (EXITLONG), the stop on bar 2.
  std::vector<uint32_t> words;
  for (int i = 0; i < bars->count; ++i) words.push_back(MarkAt(ind.marks(), i));
  EXPECT_EQ(words, (std::vector<uint32_t>{0, kMarkEnterLong, kMarkLongMaxLoss, kMarkEnterLong, kMarkExitLong, 0}));

  // The same as the passes over the evaluator's lines.
  FormulaEvaluator ev;
  ev.SetData(bars->bars.data(), bars->count, kPeriodDay);
  ev.SetFormula(sys.get());
  const float n = 3;
  ev.SetParameterValues(1, &n);
  ASSERT_EQ(ev.Evaluate(), 0);
  std::vector<float> marks(static_cast<size_t>(bars->count));
  SignalPass(ev.Outputs(), bars->count - 1, marks);
  StopPass(*bars, TradeRules::Of(*sys), 0, bars->count - 1, marks);
  EXPECT_EQ(ind.marks(), marks);

  // The trades and their returns are those of a test run over the whole series.
  TradeTestRun run;
  run.SetSeries(bars, kPeriodDay);
  run.SetSystem(sys.get());
  run.SetParameterValues({3});
  run.SetDateRange(bars->bars.front().time, bars->Last().time);
  run.SetDeductFees(true);
  run.SetFeeRates({0.1f, 0.2f});
  FormulaEvaluator ev2;
  ASSERT_EQ(run.Run(ev2), 0);
  ASSERT_EQ(ind.trades().size(), 2u);
  ASSERT_EQ(run.Trades().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ind.trades()[i].entryBar, run.Trades()[i].entryBar);
    EXPECT_EQ(ind.trades()[i].exitBar, run.Trades()[i].exitBar);
    EXPECT_EQ(ind.trades()[i].closeReason, run.Trades()[i].closeReason);
    EXPECT_FLOAT_EQ(ind.trades()[i].sellPrice, run.Trades()[i].sellPrice);
    EXPECT_FLOAT_EQ(ind.trades()[i].returnPct, run.Trades()[i].returnPct);
  }
  // The stop sold at the bar's high 9 (below 92 % of 10).
  EXPECT_FLOAT_EQ(ind.trades()[0].sellPrice, 9.0f);
  EXPECT_EQ(ind.equity(), EquityCurve(*bars, run.Trades(), true, FeeRates{0.1f, 0.2f}));
  EXPECT_EQ(ind.TitleText(), "TEST(3)");
}

TEST(TradeIndication, AFailingFormulaLeavesNoMarksAndSaysSo) {
  // A system for day bars only, shown on five-minute bars.
  auto sys = System(kStopSystem);
  CTradeSystem& broken = *sys;
  broken.name = "BROKEN";
  broken.availability = 0x10;
  TradeIndication ind(&broken);
  const auto bars = StopBars();
  EXPECT_EQ(ind.Evaluate(nullptr, bars->bars.data(), bars->count, kPeriodMin5), kRunDailyOnly);
  EXPECT_TRUE(ind.marks().empty());
  EXPECT_TRUE(ind.trades().empty());
  EXPECT_EQ(ind.ErrorText().rfind("BROKEN指标", 0), 0u) << ind.ErrorText();
  // Painting and hit testing find nothing to do.
  RecordingCanvas canvas;
  StandInTime time(0, 5);
  StandInValue value;
  PaintTradeSignals(canvas, *bars, ind.marks(), broken, time, value, kBack);
  EXPECT_TRUE(canvas.records.empty());
  EXPECT_FALSE(TradeSignalHit({10, 915}, *bars, ind.marks(), broken, time, value));
}

TEST(TradeIndicationInPanes, AFailingSystemIsNamedWithItsErrorInTheMainTitle) {
  auto sys = System(kStopSystem);
  sys->availability = 0x10;  // day bars only
  const auto bars = StopBars();
  RegistrySettings settings;
  ChartPanes panes;
  ChartViewState state;
  state.paneCount = 1;
  state.formulaList = "K;";
  state = panes.Build(state, {}, {});
  panes.EvaluateAll(nullptr, bars->bars.data(), bars->count, kPeriodMin5);
  ASSERT_TRUE(panes.SetTradeSystem(sys.get()));
  ChartView view(settings, state);
  view.SetSeries(*bars);
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  panes.AttachTo(view);
  view.Paint(canvas);
  const std::string error = "TEST指标" + RunCodeMessage(kRunDailyOnly);
  const auto it = std::find_if(canvas.records.begin(), canvas.records.end(),
                               [&](const RecordingCanvas::Record& r) { return r.op == Op::kText && r.text == error; });
  ASSERT_NE(it, canvas.records.end()) << error;
  EXPECT_EQ(it->points[0].y, view.paneLayouts()[0].title.top);
  for (const auto& r : canvas.records) EXPECT_NE(r.op, Op::kPolygon);  // no marks
}

// Bars 0..5 with lows 9 and highs 11 around 10; bar 5 opens at 20.
std::shared_ptr<KLineSeries> EvenBars() {
  return Days({{10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {20, 21, 19, 20}});
}

TEST(SignalMarkers, ShapesPlacesAndColoursOfEachSignal) {
  auto sys = System("ENTERLONG:0;", {4, 1, 2, 6});
  const auto bars = EvenBars();
  std::vector<float> marks(6, 0.0f);
  marks[1] = kMarkEnterLong | kMarkExitShort;
  marks[2] = kMarkExitLong | kMarkEnterShort;
  marks[3] = kMarkLongMaxLoss | kMarkLongTarget;
  marks[4] = kMarkShortSideways;
  StandInTime time(0, 5);
  StandInValue value;
  // y(9) = 910 (low), y(11) = 890 (high), y(10) = 900 (close).
  const struct {
    int bar;
    std::vector<SignalMarker> expected;
  } cases[] = {
      // Arrow up and triangle up below the low, then the execution marks:
      // ENTERLONG at this close, EXITSHORT (kind 6) at the next bar's open.
      {1,
       {{0, 10, 915, 4, 4, kEnterLong},
        {2, 10, 915, 4, 4, kExitShort},
        {7, 10, 900, 3, 3, kEnterLong},
        {7, 20, 900, 3, 3, kExitShort}}},
      // Arrow down and triangle down above the high; EXITLONG at the open,
      // ENTERSHORT at the high.
      {2,
       {{1, 20, 885, 4, 4, kExitLong},
        {3, 20, 885, 4, 4, kEnterShort},
        {7, 20, 900, 3, 3, kExitLong},
        {7, 20, 890, 3, 3, kEnterShort}}},
      // A long stop: arrow down above the high, executed at the close.
      {3, {{1, 30, 885, 4, 4, kExitLong}, {7, 30, 900, 3, 3, kExitLong}}},
      // A short stop: triangle up below the low, at the close.
      {4, {{2, 40, 915, 4, 4, kExitShort}, {7, 40, 900, 3, 3, kExitShort}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar);
    EXPECT_EQ(SignalMarkersAt(*bars, marks, *sys, c.bar, time, value), c.expected);
  }

  // A next-bar fill on the last bar has no price: the execution mark is left out.
  std::vector<float> last(6, 0.0f);
  last[5] = kMarkExitShort;
  EXPECT_EQ(SignalMarkersAt(*bars, last, *sys, 5, time, value),
            (std::vector<SignalMarker>{{2, 50, 815, 4, 4, kExitShort}}));
}

TEST(SignalMarkers, PaintedFilledOnTheVisibleBarsOnlyAndHitWhereTheyStand) {
  auto sys = System("ENTERLONG:0;");
  const auto bars = EvenBars();
  std::vector<float> marks(6, 0.0f);
  marks[0] = kMarkEnterLong;
  marks[2] = kMarkExitLong;
  marks[4] = kMarkEnterLong;
  StandInTime time(1, 3);
  StandInValue value;
  RecordingCanvas canvas;
  PaintTradeSignals(canvas, *bars, marks, *sys, time, value, kBack);
  // Bar 2 only: its arrow down and its execution mark, filled in its colour.
  ASSERT_EQ(canvas.records.size(), 2u);
  for (const auto& r : canvas.records) {
    EXPECT_EQ(r.op, Op::kPolygon);
    EXPECT_EQ(r.pen, kExitLong);
    EXPECT_EQ(r.brush, kExitLong);
  }
  EXPECT_EQ(canvas.records[0].points.size(), 7u);  // the arrow
  EXPECT_EQ(canvas.records[0].points[0], (Point{20, 889}));  // its tip, 1 pixel above the high
  EXPECT_EQ(canvas.records[1].points.size(), 3u);  // the execution triangle
  EXPECT_EQ(canvas.records[1].points[2], (Point{20, 900}));  // pointing at the close

  EXPECT_EQ(TradeSignalHit({21, 884}, *bars, marks, *sys, time, value), 2);
  EXPECT_EQ(TradeSignalHit({19, 900}, *bars, marks, *sys, time, value), 2);
  EXPECT_FALSE(TradeSignalHit({20, 870}, *bars, marks, *sys, time, value));  // above the arrow
  EXPECT_FALSE(TradeSignalHit({30, 885}, *bars, marks, *sys, time, value));  // bar 3 has no mark
  EXPECT_EQ(TradeSignalTipText(*bars, marks, *sys, 2), "交易指示\r\nTEST\r\n多头卖出 10.00");
}

TEST(TradeLines, JoinEntryAndExitFillsInTheWinOrLossColourDashedWhileOpen) {
  const auto bars = EvenBars();
  constexpr Colour kWin = 0x0000FE, kLoss = 0x00FE00;
  TradeRecord win;
  win.entryBar = 0, win.exitBar = 2, win.buyPrice = 9.5f, win.sellPrice = 10.5f, win.closeReason = kMarkExitLong;
  win.returnPct = 9.0f;
  TradeRecord loss;
  loss.direction = kDirectionShort, loss.entryBar = 2, loss.exitBar = 3, loss.sellPrice = 10, loss.buyPrice = 11;
  loss.closeReason = kMarkEnterShort, loss.returnPct = -10.0f;
  TradeRecord gone;  // entirely before the visible bars
  gone.entryBar = 0, gone.exitBar = 0, gone.buyPrice = 9, gone.sellPrice = 10, gone.closeReason = kMarkExitLong;
  TradeRecord open;  // long at 10, the last close 20: gaining
  open.entryBar = 4, open.buyPrice = 10;
  StandInTime time(1, 5);
  StandInValue value;
  RecordingCanvas canvas;
  PaintTradeLines(canvas, *bars, {win, loss, gone, open}, time, value, kWin, kLoss);
  ASSERT_EQ(canvas.records.size(), 3u);
  const auto& a = canvas.records[0];
  EXPECT_EQ(a.points, (std::vector<Point>{{0, 905}, {20, 895}}));
  EXPECT_EQ(a.pen, kWin);
  EXPECT_EQ(a.penStyle, PenStyle::kSolid);
  // A short enters at its sell price and leaves at its buy price.
  const auto& b = canvas.records[1];
  EXPECT_EQ(b.points, (std::vector<Point>{{20, 900}, {30, 890}}));
  EXPECT_EQ(b.pen, kLoss);
  const auto& c = canvas.records[2];
  EXPECT_EQ(c.points, (std::vector<Point>{{40, 900}, {50, 800}}));
  EXPECT_EQ(c.pen, kWin);
  EXPECT_EQ(c.penStyle, PenStyle::kDash);
}

// Through the panes and the view: the marks, the title, the equity pane.
TEST(TradeIndicationInPanes, PaintedOnTheMainPaneWithItsTitleAndAnEquitySubChart) {
  auto sys = System(kStopSystem);
  sys->stops.maxLossOn = 1;
  sys->stops.maxLossRate = 0.08f;
  const auto bars = StopBars();
  RegistrySettings settings;
  ChartPanes panes;
  ChartViewState state;
  state.paneCount = 1;
  state.formulaList = "K;";
  state = panes.Build(state, {}, {});
  panes.EvaluateAll(nullptr, bars->bars.data(), bars->count, kPeriodDay);
  ASSERT_TRUE(panes.SetTradeSystem(sys.get()));
  ASSERT_NE(panes.tradeIndication(), nullptr);
  EXPECT_EQ(MarkAt(panes.tradeIndication()->marks(), 2), kMarkLongMaxLoss);

  panes.ShowEquity(true);
  ChartViewState shown = state;
  shown.paneCount = 2;
  ChartView view(settings, shown);
  view.SetSeries(*bars);
  RecordingCanvas canvas;
  view.Layout({0, 0, 600, 400}, ChartView::MeasureMetrics(canvas, settings));
  panes.AttachTo(view);
  view.Paint(canvas);
  auto text = [&](const std::string& t) {
    return std::find_if(canvas.records.begin(), canvas.records.end(),
                        [&](const RecordingCanvas::Record& r) { return r.op == Op::kText && r.text == t; });
  };
  ASSERT_NE(text("TEST(3)"), canvas.records.end());
  EXPECT_EQ(text("TEST(3)")->points[0].y, view.paneLayouts()[0].title.top);
  ASSERT_NE(text(kEquityTitle), canvas.records.end());
  EXPECT_EQ(text(kEquityTitle)->points[0].y, view.paneLayouts()[1].title.top);
  // The last value of the curve follows its name.
  const std::string last = FormatIndicatorValue(panes.tradeIndication()->equity().back());
  EXPECT_NE(text(last), canvas.records.end()) << last;
  // The signal marks (in the system's colours) are on the main pane.
  const int enterLongPolygons = static_cast<int>(std::count_if(
      canvas.records.begin(), canvas.records.end(),
      [](const RecordingCanvas::Record& r) { return r.op == Op::kPolygon && r.brush == kEnterLong; }));
  EXPECT_EQ(enterLongPolygons, 4);  // two arrows, two execution marks
  // The equity axis spans the curve.
  const std::vector<float>& eq = panes.tradeIndication()->equity();
  const auto [lo, hi] = std::minmax_element(eq.begin(), eq.end());
  EXPECT_LE(view.valueAxis(1).minimum(), *lo);
  EXPECT_GE(view.valueAxis(1).maximum(), *hi);

  // Parameters re-evaluate; clearing removes marks and title.
  ASSERT_TRUE(panes.SetTradeParameters({9}));
  EXPECT_EQ(panes.tradeIndication()->TitleText(), "TEST(9)");
  panes.DetachFrom(view);
  ASSERT_TRUE(panes.ClearTradeSystem());
  EXPECT_EQ(panes.tradeIndication(), nullptr);
  EXPECT_FALSE(panes.ClearTradeSystem());
  panes.AttachTo(view);
  RecordingCanvas after;
  view.Paint(after);
  for (const auto& r : after.records) {
    EXPECT_NE(r.text, "TEST(9)");
    EXPECT_FALSE(r.op == Op::kPolygon && r.brush == kEnterLong);
  }
}

}  // namespace
}  // namespace hx
