// Repainting the default six-pane day chart of 4000 bars (MA, VOL, MACD, KDJ,
// RSI, ARBR) with 150 and with 1000 visible bars, into a 1600×1000 image.
// - BM_FullRepaint: one whole repaint through QPainter; its baseline paints
//   the same visible candles with plain QPainter calls, so the ratio is what
//   the axes, six panes and indicator lines cost on top of the bars alone.
// - BM_LiveUpdate: the newest bar changes, the panes' formulas run again, the
//   view takes the series and repaints; its baseline is the repaint alone, so
//   the ratio is the price of the update over a plain repaint.
// - BM_RecordingRepaint: the same repaint into the recording canvas (the
//   geometry and painting logic without a raster).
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

hx::KLineSeries DaySeries() {
  hx::KLineSeries s(hx::kPeriodDay, kBars);
  std::mt19937 g(11);
  float close = 3500;
  for (int i = 0; i < kBars; ++i) {
    const float open = close;
    close = std::max(100.0f, close + static_cast<float>(static_cast<int>(g() % 81) - 40));
    hx::KLineRecord b;
    b.time = 1300000000 + i * 86400;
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
  hx::KLineSeries series = DaySeries();
  hx::ChartPanes panes;
  std::unique_ptr<hx::ChartView> view;

  explicit Chart(int visible) {
    EnsureGui();
    settings.option[5] = static_cast<float>(visible);
    inst.SetCode("cu2405");
    hx::ChartViewState state;
    state = panes.Build(state, hx::LookupIn(Shipped()), [](const std::string&, const std::string&) {});
    view = std::make_unique<hx::ChartView>(settings, state);
    view->SetInstrument("沪铜2405", 0);
    panes.EvaluateAll(&inst, series.bars.data(), series.count, hx::kPeriodDay);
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
    hx::KLineRecord& last = series.Last();
    last.close += (step % 2) ? 1.0f : -1.0f;
    last.high = std::max(last.high, last.close);
    last.volume += 1;
    panes.LastBarChanged(&inst, series.bars.data(), series.count, hx::kPeriodDay);
    view->SetSeries(series);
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

void BM_LiveUpdate(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  int step = 0;
  for (auto _ : state) {
    chart.LiveUpdate(++step);
    chart.Repaint(image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_LiveUpdate)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LiveUpdate_Baseline(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    chart.Repaint(image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_LiveUpdate_Baseline)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RecordingRepaint(benchmark::State& state) {
  Chart chart(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    hx::RecordingCanvas canvas;
    chart.view->Paint(canvas);
    benchmark::DoNotOptimize(canvas.records.data());
  }
}
BENCHMARK(BM_RecordingRepaint)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
