// The turnover a range selection shows divides by the tradable capital of the
// stored day history, whatever period the chart shows and whether or not a
// day chart has merged today's quote into the cached day bars.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/local_time.h"
#include "chart/chart_tips.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_data_tip.h"
#include "ui/chart_window.h"
#include "ui/terminal.h"

namespace hx {
namespace {

int64_t Local(int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return MakeLocal(tm);
}

// 40 stored days of 1000 lots: the capital is 0.01 × 40000 = 400.
constexpr float kStoredCapital = 400;

class ChartRangeTurnover : public testing::Test {
 protected:
  ChartRangeTurnover() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", static_cast<int32_t>(Local(3, 13, 9, 0)),
                                 static_cast<int32_t>(Local(3, 13, 11, 30)), static_cast<int32_t>(Local(3, 13, 13, 30)),
                                 static_cast<int32_t>(Local(3, 13, 15, 0))}});
    market = store.markets.front().get();
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    inst = store.FindByCode("cu2409");
    KLineSeries day(kPeriodDay, 0), min1(kPeriodMin1, 0);
    for (int i = 0; i < 40; ++i) {
      const float p = 100.0f + static_cast<float>(i % 5);
      day.Append(KLineRecord{static_cast<int32_t>(Local(1, 2, 0, 0) + 86400LL * i), p, p + 2, p - 2, p + 1, 1000, 0, 0});
    }
    for (int i = 0; i < 60; ++i) {
      const float p = 100.0f + static_cast<float>(i % 3);
      min1.Append(KLineRecord{static_cast<int32_t>(Local(3, 12, 9, 1) + 60LL * i), p, p + 1, p - 1, p, 500, 0, 0});
    }
    for (const KLineSeries* s : {&day, &min1}) {
      const std::string path = SeriesPath(store, *inst, s->period);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      EXPECT_TRUE(SaveSeries(path, *s));
    }
    terminal.CreateSession();
    // The shipped formulas, so that the windows open with their usual panes.
    EXPECT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
  }

  // Today's quote with the volume of a hundred stored days: in a capital
  // figure it would show at once.
  void QuoteToday() {
    inst->quoteTime = static_cast<int32_t>(market->secondOpen + 1800);
    inst->quote[kFieldOpen] = 101;
    inst->quote[kFieldHigh] = 103;
    inst->quote[kFieldLow] = 99;
    inst->quote[kFieldLast] = 102;
    inst->quote[kFieldVolume] = 100000;
    inst->quote[kFieldOpenInterest] = 5000;
  }

  void Mouse(ChartWindow& w, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, Qt::NoModifier, mouse.get());
    static_cast<QObject&>(w).event(&e);
  }

  // Drags over bars 2..9 of the visible ones and returns the tip's text.
  QString DragTip(ChartWindow& w) {
    w.resize(640, 400);
    w.RenderImage();
    const PaneLayout& main = w.view().paneLayouts()[0];
    const int y = (main.plot.top + main.plot.bottom) / 2;
    const ChartAxis& time = w.view().timeAxis();
    const int first = w.view().visibleRange().firstVisible;
    Mouse(w, QEvent::MouseButtonPress, QPoint(time.BarToX(first + 2), y));
    Mouse(w, QEvent::MouseMove, QPoint(time.BarToX(first + 9), y));
    QString text;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* tip = qobject_cast<ChartDataTip*>(top); tip && !tip->text().isEmpty()) text = tip->text();
    Mouse(w, QEvent::MouseButtonRelease, QPoint(time.BarToX(first + 9), y));
    return text;
  }

  test::TempDir root;
  Terminal terminal;
  InstrumentInfo* inst = nullptr;
  const MarketInfo* market = nullptr;  // its sessions are those of the current day
  std::unique_ptr<QPointingDevice> mouse = std::make_unique<QPointingDevice>(
      "turnover test mouse", 9111, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
      QInputDevice::Capability::Position, 1, 3);
};

TEST_F(ChartRangeTurnover, SelectionTipDividesByTheStoredDayHistory) {
  struct Case {
    const char* label;
    int period;
    bool quoteToday, dayChartFirst;
  };
  const Case cases[] = {
      {"1-minute chart, day history never loaded", kPeriodMin1, false, false},
      {"3-minute chart after a day chart with today's quote", kPeriodMin3, true, true},
      {"day chart with today's quote", kPeriodDay, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    inst->daySeries.reset();
    if (c.quoteToday) QuoteToday();
    if (c.dayChartFirst) {
      ChartWindow day(terminal, *inst, kPeriodDay);
      ASSERT_EQ(day.view().series().count, 41);  // the stored days and today's
    }
    ChartWindow w(terminal, *inst, c.period);
    const QString tip = DragTip(w);
    ASSERT_TRUE(w.selectedBars());
    const auto [first, last] = *w.selectedBars();
    ASSERT_EQ(last - first, 7);
    const std::string want =
        RangeSelectionTipText(w.view().series(), first, last, static_cast<int>(kStoredCapital));
    EXPECT_EQ(tip.toStdString(), want);
    // Eight bars of the selection against a capital of 400.
    double volume = 0;
    for (int i = first; i <= last; ++i) volume += w.view().series().bars[static_cast<size_t>(i)].volume;
    EXPECT_TRUE(tip.contains(QString::asprintf("换:%.0f%%", volume / kStoredCapital))) << tip.toStdString();
  }
}

}  // namespace
}  // namespace hx
