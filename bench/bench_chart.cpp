// Repainting the default six-pane day chart of 4000 bars (MA, VOL, MACD, KDJ,
// RSI, ARBR) with 150 and with 1000 visible bars, into a 1600×1000 image.
// - BM_FullRepaint: one whole repaint through QPainter; its baseline paints
//   the same visible candles with plain QPainter calls, so the ratio is what
//   the axes, six panes and indicator lines cost on top of the bars alone.
// - BM_LiveUpdate: the newest bar changes, the panes' formulas run again, the
//   view takes the series and repaints; its baseline is the repaint alone, so
//   the ratio is the price of the update over a plain repaint.
// - BM_LiveUpdateMinutes: the same over 12 000 one-minute bars; and
//   BM_FormulasOnQuoteMinutes: the formulas of such an update alone.
// - BM_RecordingRepaint: the same repaint into the recording canvas (the
//   geometry and painting logic without a raster).
// - BM_IntradayUpdate: the intraday chart of a full day of minutes (241, and
//   a long 811-minute day with a night session) takes a new series, as on
//   every notification, and repaints; its baseline draws the same price
//   polyline and volume sticks with plain QPainter calls.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "../tools/formulas/formula_sources.cpp"
#include "chart/chart_panes.h"
#include "chart/chart_view.h"
#include "chart/intraday_pane.h"
#include "marketdata/period_series.h"
#include "ui/qt_canvas.h"

namespace {

constexpr int kBars = 4000;
constexpr int kWidth = 1600, kHeight = 1000;

void EnsureGui() {
  static std::unique_ptr<QGuiApplication> app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_chart";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
}

const hx::FormulaStore& Shipped() {
  static const std::unique_ptr<hx::FormulaStore> store = [] {
    auto s = std::make_unique<hx::FormulaStore>();
    std::vector<hx::SourceFormula> sources;
    hx::SourceError error;
    const std::string dir = std::string(HX_SOURCE_DIR) + "/tools/formulas";
    if (!hx::ReadFormulaSources(dir, sources, error) || !hx::CompileIntoStore(sources, *s, error))
      std::fprintf(stderr, "bench_chart: %s\n", hx::FormatSourceError(error).c_str());
    return s;
  }();
  return *store;
}

constexpr int kMinuteBars = 12000;

hx::KLineSeries MakeSeries(int period, int bars) {
  const int step = period == hx::kPeriodDay ? 86400 : 60;
  hx::KLineSeries s(period, bars);
  std::mt19937 g(11);
  float close = 3500;
  for (int i = 0; i < bars; ++i) {
    const float open = close;
    close = std::max(100.0f, close + static_cast<float>(static_cast<int>(g() % 81) - 40));
    hx::KLineRecord b;
    b.time = 1300000000 + static_cast<int64_t>(i) * step;
    b.open = open;
    b.close = close;
    b.high = std::max(open, close) + static_cast<float>(g() % 30);
    b.low = std::min(open, close) - static_cast<float>(g() % 30);
    b.volume = static_cast<float>(1000 + g() % 50000);
    b.seventh = static_cast<float>(100000 + g() % 5000);
    s.Append(b);
  }
  return s;
}

struct Chart {
  hx::RegistrySettings settings;
  hx::InstrumentInfo inst;
  int period;
  hx::KLineSeries series;
  hx::ChartPanes panes;
  std::unique_ptr<hx::ChartView> view;

  explicit Chart(int visible, int period_ = hx::kPeriodDay, int bars = kBars)
      : period(period_), series(MakeSeries(period_, bars)) {
    EnsureGui();
    settings.option[5] = static_cast<float>(visible);
    inst.SetCode("cu2405");
    hx::ChartViewState state;
    state.period = period;
    state = panes.Build(state, hx::LookupIn(Shipped()), [](const std::string&, const std::string&) {});
    view = std::make_unique<hx::ChartView>(settings, state);
    view->SetInstrument("沪铜2405", 0);
    panes.EvaluateAll(&inst, series.bars.data(), series.count, period);
    view->SetSeries(series);
    panes.AttachTo(*view);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    hx::QtCanvas canvas(p);
    view->Layout({0, 0, kWidth, kHeight}, hx::ChartView::MeasureMetrics(canvas, settings));
  }

  void Repaint(QImage& image) const {
    QPainter p(&image);
    hx::QtCanvas canvas(p);
    view->Paint(canvas);
  }

  // A trade on the newest bar: new close, maybe a new high, more volume.
  void LiveUpdate(int step) {
    Quote(step);
    view->SetSeries(series);
  }
  // The formulas' part of an update alone.
  void Quote(int step) {
    hx::KLineRecord& last = series.Last();
    last.close += (step % 2) ? 1.0f : -1.0f;
    last.high = std::max(last.high, last.close);
    last.volume += 1;
    panes.LastBarChanged(&inst, series.bars.data(), series.count, period);
  }
};

void BM_FullRepaint(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    chart.Repaint(image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_FullRepaint)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FullRepaint_Baseline(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  const hx::VisibleRange& r = chart.view->visibleRange();
  const hx::ChartAxis& time = chart.view->timeAxis();
  const hx::ChartAxis& value = chart.view->valueAxis(0);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::black);
    const int w = time.HalfBodyWidth();
    for (int i = r.firstVisible; i <= r.lastVisible; ++i) {
      const hx::KLineRecord& b = chart.series.bars[static_cast<size_t>(i)];
      const int x = time.BarToX(i);
      p.setPen(b.close >= b.open ? Qt::red : Qt::cyan);
      p.drawLine(x, value.ValueToY(b.high), x, value.ValueToY(b.low));
      const int top = value.ValueToY(std::max(b.open, b.close)), bottom = value.ValueToY(std::min(b.open, b.close));
      p.drawRect(x - w, top, 2 * w, bottom - top);
    }
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_FullRepaint_Baseline)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

// A quote, then a repaint; its baseline the repaint alone.
void TimeLiveUpdate(benchmark::State& state, int period, int bars) {
  Chart chart(static_cast<int>(state.range(0)), period, bars);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  int step = 0;
  for (auto _ : state) {
    chart.LiveUpdate(++step);
    chart.Repaint(image);
    benchmark::DoNotOptimize(image.bits());
  }
}

void TimeRepaint(benchmark::State& state, int period, int bars) {
  Chart chart(static_cast<int>(state.range(0)), period, bars);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    chart.Repaint(image);
    benchmark::DoNotOptimize(image.bits());
  }
}

void BM_LiveUpdate(benchmark::State& state) { TimeLiveUpdate(state, hx::kPeriodDay, kBars); }
BENCHMARK(BM_LiveUpdate)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);
void BM_LiveUpdate_Baseline(benchmark::State& state) { TimeRepaint(state, hx::kPeriodDay, kBars); }
BENCHMARK(BM_LiveUpdate_Baseline)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same six panes over 12 000 one-minute bars: the whole update (formulas,
// series, repaint) against the repaint alone, and the formulas by themselves.
void BM_LiveUpdateMinutes(benchmark::State& state) { TimeLiveUpdate(state, hx::kPeriodMin1, kMinuteBars); }
BENCHMARK(BM_LiveUpdateMinutes)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);
void BM_LiveUpdateMinutes_Baseline(benchmark::State& state) { TimeRepaint(state, hx::kPeriodMin1, kMinuteBars); }
BENCHMARK(BM_LiveUpdateMinutes_Baseline)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FormulasOnQuoteMinutes(benchmark::State& state) {
  Chart chart(150, hx::kPeriodMin1, kMinuteBars);
  int step = 0;
  for (auto _ : state) chart.Quote(++step);
}
BENCHMARK(BM_FormulasOnQuoteMinutes)->Unit(benchmark::kMillisecond);

void BM_RecordingRepaint(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    hx::RecordingCanvas canvas;
    chart.view->Paint(canvas);
    benchmark::DoNotOptimize(canvas.records.data());
  }
}
BENCHMARK(BM_RecordingRepaint)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

// Sessions of `minutes` minutes in all: 09:00-11:30, then the rest from 13:30.
hx::MarketInfo DayMarket(int minutes) {
  hx::MarketInfo m;
  const int64_t day = 1700000000 - 1700000000 % 86400 - 8 * 3600;  // local midnight in UTC+8
  m.firstOpen = day + 9 * 3600;
  m.firstClose = day + 11 * 3600 + 30 * 60;
  m.secondOpen = day + 13 * 3600 + 30 * 60;
  m.secondClose = m.secondOpen + 60LL * (minutes - 1 - 150);
  return m;
}

struct Intraday {
  hx::RegistrySettings settings;
  hx::MarketInfo market;
  hx::KLineSeries series{hx::kPeriodIntraday, 0};
  hx::IntradayPane pane{settings};

  explicit Intraday(int minutes) : market(DayMarket(minutes)) {
    EnsureGui();
    std::mt19937 g(5);
    float price = 70000;
    for (int i = 0; i < hx::SessionMinuteCount(&market); ++i) {
      price += static_cast<float>(static_cast<int>(g() % 41) - 20);
      const float volume = static_cast<float>(g() % 500), interest = static_cast<float>(80000 + g() % 3000);
      series.Append({static_cast<int32_t>(hx::MinuteTime(&market, i)), price, price, price, price, volume, interest, 0});
    }
    pane.SetInstrument("沪铜2701", 0, hx::kKindFutures);
    hx::IntradayQuote quote;
    quote.previousSettlement = 70000;
    quote.previousOpenInterest = 80000;
    pane.SetQuote(quote);
    pane.SetMarket(&market);
    pane.SetSeries(&series);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    hx::QtCanvas canvas(p);
    pane.Layout({0, 0, kWidth, kHeight}, hx::ChartView::MeasureMetrics(canvas, settings));
  }
};

void BM_IntradayUpdate(benchmark::State& state) {
  Intraday chart(static_cast<int>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  int step = 0;
  for (auto _ : state) {
    chart.series.Last().close += (++step % 2) ? 1.0f : -1.0f;
    chart.pane.SetSeries(&chart.series);
    QPainter p(&image);
    hx::QtCanvas canvas(p);
    chart.pane.Paint(canvas);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_IntradayUpdate)->Arg(241)->Arg(811)->Unit(benchmark::kMillisecond);

void BM_IntradayUpdate_Baseline(benchmark::State& state) {
  Intraday chart(static_cast<int>(state.range(0)));
  const hx::Rect& price = chart.pane.pricePlot();
  const hx::Rect& lower = chart.pane.lowerPlot();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const int n = chart.series.count;
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::black);
    QPolygon line;
    for (int i = 0; i < n; ++i) {
      const hx::KLineRecord& b = chart.series.bars[static_cast<size_t>(i)];
      const int x = price.left + i * (price.width() - 1) / std::max(1, n - 1);
      line << QPoint(x, price.top + static_cast<int>((70400 - b.close) * price.height() / 800));
      p.setPen(i % 2 ? Qt::red : Qt::cyan);
      p.drawLine(x, lower.bottom - 1, x, lower.bottom - 1 - static_cast<int>(b.volume * lower.height() / 500));
    }
    p.setPen(Qt::white);
    p.drawPolyline(line);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_IntradayUpdate_Baseline)->Arg(241)->Arg(811)->Unit(benchmark::kMillisecond);

}  // namespace
