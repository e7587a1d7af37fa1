// The chart window over a store with one instrument and a written day
// history: its bars on screen, the period keys, zooming, the context menu's
// chart types, coordinate modes and pane counts, and the frame keeping one
// chart per instrument.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/local_time.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

// Distinct colours, so rising and falling bars are told apart from the rest.
constexpr uint32_t kBack = 0x00000000, kUp = 0x003C3CFF, kDown = 0x00FFFF00;

QRgb Rgb(uint32_t c) { return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                   static_cast<int>((c >> 16) & 0xFF)); }

int CountPixels(const QImage& image, uint32_t colour) {
  const QRgb want = Rgb(colour);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
  return n;
}

QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* inner = FindAction(a->menu(), text)) return inner;
  }
  return nullptr;
}

class ChartWindowTest : public testing::Test {
 protected:
  ChartWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    keyboard = std::make_unique<QInputDevice>("chart test keyboard", 9101, QInputDevice::DeviceType::Keyboard);
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartBack, kBack);
    s.SetColor(kColorUpBar, kUp);
    s.SetColor(kColorDownBar, kDown);
    s.period = kPeriodDay;
    s.numChart = 3;
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    inst = store.FindByCode("cu2409");
    // Forty trading days, rising and falling in turn.
    KLineSeries day(kPeriodDay, 0);
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    const int64_t first = MakeLocal(tm);
    for (int i = 0; i < 40; ++i) {
      const float base = 100.0f + static_cast<float>(i % 7);
      const bool up = i % 2 == 0;
      KLineRecord r;
      r.time = static_cast<int32_t>(first + 86400LL * i);
      r.open = up ? base : base + 3;
      r.close = up ? base + 3 : base;
      r.high = base + 4;
      r.low = base - 1;
      r.volume = 1000;
      day.Append(r);
    }
    const std::string path = SeriesPath(store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(SaveSeries(path, day));
    terminal.CreateSession();
  }

  void Press(ChartWindow& w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    static_cast<QObject&>(w).event(&press);
  }
  static QImage Render(ChartWindow& w) {
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w.render(&image);
    return image;
  }

  test::TempDir root;
  Terminal terminal;
  InstrumentInfo* inst = nullptr;
  std::unique_ptr<QInputDevice> keyboard;
};

TEST_F(ChartWindowTest, PaintsTheDayBarsInTheUpAndDownColours) {
  ASSERT_NE(inst, nullptr);
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  EXPECT_EQ(w.period(), kPeriodDay);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 日线"));
  EXPECT_EQ(w.view().series().count, 40);
  const QImage image = Render(w);
  EXPECT_GT(CountPixels(image, kUp), 100);
  EXPECT_GT(CountPixels(image, kDown), 100);
  // The settings' pane count: a main pane and two framed sub-panes.
  EXPECT_EQ(w.view().paneRects().size(), 3u);
}

TEST_F(ChartWindowTest, PeriodKeysChangeThePeriodTitleAndSettings) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Press(w, Qt::Key_9);
  EXPECT_EQ(w.period(), kPeriodWeek);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 周线"));
  EXPECT_EQ(w.view().state().period, kPeriodWeek);
  EXPECT_EQ(terminal.app.settings.period, kPeriodWeek);
  // 2 January to 10 February 2024 spans six calendar weeks.
  EXPECT_EQ(w.view().series().count, 6);
  Press(w, Qt::Key_A);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 月线"));
  Press(w, Qt::Key_0);
  EXPECT_EQ(w.period(), kPeriodTick);
  // F5 goes to intraday and back to the last K-line period.
  Press(w, Qt::Key_F5);
  EXPECT_EQ(w.period(), kPeriodIntraday);
  Press(w, Qt::Key_F5);
  EXPECT_EQ(w.period(), kPeriodTick);
  Press(w, Qt::Key_8);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 日线"));
}

TEST_F(ChartWindowTest, UpAndDownZoomLeftAndRightScroll) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  const int initial = w.view().visibleRange().visibleCount;
  Press(w, Qt::Key_Up);
  const int zoomedIn = w.view().visibleRange().visibleCount;
  EXPECT_LT(zoomedIn, initial);
  Press(w, Qt::Key_Down);
  EXPECT_GT(w.view().visibleRange().visibleCount, zoomedIn);
  const int firstVisible = w.view().visibleRange().firstVisible;
  Press(w, Qt::Key_Left);
  EXPECT_EQ(w.view().visibleRange().firstVisible, firstVisible - 1);
  Press(w, Qt::Key_Right);
  EXPECT_EQ(w.view().visibleRange().firstVisible, firstVisible);
}

TEST_F(ChartWindowTest, ContextMenuSetsChartTypeCoordinatesAndPanes) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  QAction* bar = FindAction(menu.get(), "美国线");
  QAction* log = FindAction(menu.get(), "对数坐标");
  QAction* two = FindAction(menu.get(), "2图组合");
  QAction* week = FindAction(menu.get(), "周线图(&W)\t9");
  ASSERT_TRUE(bar && log && two && week);
  EXPECT_TRUE(FindAction(menu.get(), "日线图(&D)\t8")->isChecked());

  bar->trigger();
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kBar);
  log->trigger();
  EXPECT_EQ(w.view().coordinateMode(), kCoordLog);
  two->trigger();
  EXPECT_EQ(w.paneCount(), 2);
  EXPECT_EQ(terminal.app.settings.numChart, 2);
  Render(w);
  EXPECT_EQ(w.view().paneRects().size(), 2u);
  // A rebuilt view keeps the chart type and coordinates.
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kBar);
  EXPECT_EQ(w.view().coordinateMode(), kCoordLog);
  week->trigger();
  EXPECT_EQ(w.period(), kPeriodWeek);
}

TEST_F(ChartWindowTest, FrameOpensOneChartPerInstrument) {
  MainWindow main(terminal);
  ChartWindow* first = main.OpenChart(inst);
  ASSERT_NE(first, nullptr);
  ChartWindow* again = main.OpenChart(inst, kPeriodWeek);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->period(), kPeriodWeek);
  auto charts = [&] {
    int n = 0;
    for (QMdiSubWindow* sub : main.mdiArea()->subWindowList()) n += qobject_cast<ChartWindow*>(sub->widget()) != nullptr;
    return n;
  };
  EXPECT_EQ(charts(), 1);
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), first);
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->windowTitle(), QString("沪铜 周线"));
  ChartWindow* fresh = main.OpenChart(inst, 0, true);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(charts(), 2);
}

TEST_F(ChartWindowTest, EnterInTheQuoteListOpensTheRowsChart) {
  MainWindow main(terminal);
  QuoteListWindow* list = main.OpenQuoteList(true);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->tableModel()->rowCount(), 0);
  list->table()->selectRow(0);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  static_cast<QObject&>(*list).eventFilter(list->table(), &enter);
  auto* chart = qobject_cast<ChartWindow*>(main.mdiArea()->activeSubWindow()->widget());
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(&chart->instrument(), inst);
}

}  // namespace
}  // namespace hx
