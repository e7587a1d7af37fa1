// The chart window's trade-system indication: chosen from the context menu,
// its marks on the bars, the hover tip, the marks' own menu, Delete, the
// parameters, the equity sub-chart and the profit dialog of a range.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/parameter_search.h"
#include "analysis/trade_profit_text.h"
#include "analysis/trade_report.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "chart/chart_panes.h"
#include "formula/formula_compiler.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/select_condition_dialog.h"
#include "ui/trade/text_window.h"
#include "ui/trade/trade_profit_dialog.h"

namespace hx {
namespace {

// Tests the trade-system indication of ChartWindow with no main window. The fixture builds one
// terminal with a single instrument, sixty daily bars saved as a saw, and a compiled one-parameter
// system SAWTEST whose entry and exit colours are the constants here. Each test makes a
// ChartWindow on that instrument, renders it once before reading view coordinates, and usually
// chooses the system through Indicate. Results are read from pixel colours at the arrows,
// TipTextAt, the menus of CreateContextMenu, CreateRangeMenu and CreateTradeMenu, and hooks that
// take the place of the condition, profit and search dialogs. WhenShown answers popups and modal
// dialogs that run their own event loop.
constexpr uint32_t kBack = 0x00000000, kUp = 0x003C3CFF, kDown = 0x00FFFF00;
// The system's signal colours, apart from everything else on the chart.
constexpr uint32_t kEnterLong = 0x00FF00FF, kExitLong = 0x0080FF80;

// Reads the low byte as red, the next as green and the third as blue, e.g. 0x0080FF80 gives
// qRgb(0x80, 0xFF, 0x80).
QRgb Rgb(uint32_t c) {
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Depth-first search by exact text, into submenus, where the first match in menu order wins. Null
// means absent, so a call like ->isEnabled() on the result assumes the item exists.
QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* inner = FindAction(a->menu(), text)) return inner;
  }
  return nullptr;
}

// Calls `act` with the next popup menu (dialog: modal dialog) shown.
void WhenShown(bool dialog, std::function<void(QWidget*)> act) {
  // Made on the heap and left running after this call returns, because the menu or dialog opened
  // next blocks in its own loop. It polls every 5 ms.
  auto* timer = new QTimer;
  // Shared by the lambda's copies. After 400 ticks, about two seconds, polling stops without
  // calling `act`.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, dialog, act, tries] {
    QWidget* w = dialog ? QApplication::activeModalWidget() : QApplication::activePopupWidget();
    if (!w && ++*tries < 400) return;
    timer->stop();
    // deleteLater, since the timer is still inside its own timeout handler.
    timer->deleteLater();
    if (w) act(w);
  });
  timer->start(5);
}

class TradeChartTest : public testing::Test {
 protected:
  // The terminal's folders and files all sit inside the temporary directory, so each test starts
  // from its own data.
  TradeChartTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartBack, kBack);
    s.SetColor(kColorUpBar, kUp);
    s.SetColor(kColorDownBar, kDown);
    s.period = kPeriodDay;
    s.numChart = 2;
    s.lastIndi = "K;VOL;";  // nothing drawn over the bars but the marks
    // The fee rates in these two options match the {0.1, 0.2} given to the direct run in the
    // profit test, whose trades must equal the chart's.
    s.option[1] = 0.1f;
    s.option[2] = 0.2f;
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    // The single instrument every test charts.
    inst = store.FindByCode("cu2409");
    // The shipped formulas, for the sub-chart's VOL.
    EXPECT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
    // Sixty days of a saw: five days up by 2, five days down by 2.
    KLineSeries day(kPeriodDay, 0);
    // std::tm counts years from 1900 and months from 0. MakeLocal gives the local time of the
    // first bar.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    const int64_t first = MakeLocal(tm);
    for (int i = 0; i < 60; ++i) {
      // k runs from 0 to 9, so the closes go 100, 102, 104, 106, 108, 110 at k = 5, then 108, 106,
      // 104, 102, and start again at 100.
      const int k = i % 10;
      KLineRecord r;
      r.time = static_cast<int32_t>(first + 86400LL * i);
      r.close = 100.0f + 2.0f * static_cast<float>(k < 5 ? k : 10 - k);
      // Open equals close and the high and low sit 1 away. The arrows are therefore placed
      // relative to close ± 1.
      r.open = r.close;
      r.high = r.close + 1;
      r.low = r.close - 1;
      r.volume = 1000;
      day.Append(r);
    }
    // Saved where the chart loads the instrument's day series, with the folders created first.
    const std::string path = SeriesPath(store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(SaveSeries(path, day));

    auto made = std::make_unique<CTradeSystem>();
    made->name = "SAWTEST";
    made->description = Utf8ToGbk("锯齿测试");
    // Enters long when the close crosses above its N-bar average and exits on the opposite cross.
    // On the saw this gives several entries and exits in view.
    made->source = "M:=MA(C,N); ENTERLONG:CROSS(C,M); EXITLONG:CROSS(M,C);";
    made->paramCount = 1;
    made->paramNames[0] = "N";
    // The first value, 3, is the one the title shows as SAWTEST(3) and the one the direct run
    // uses.
    made->params[0] = {3, 2, 20, 1};
    made->entryPriceKind = {4, 4, 4, 4};
    // Entry and exit colours come from the constants above, so their pixels can be told from bars
    // and background.
    made->signalColour = {static_cast<int32_t>(kEnterLong), static_cast<int32_t>(kExitLong), 0x00FFFF, 0xFF0000};
    // Code 0 means the source compiled.
    EXPECT_EQ(CompileFormula(*made, {}).code, 0);
    // The store takes ownership. The returned pointer is what the condition dialog selects and
    // what tradeSystem() must return.
    system = dynamic_cast<CTradeSystem*>(terminal.app.formulas.Insert(std::move(made), kFormulaTradeSystem, false));
    terminal.CreateSession();
  }

  static QImage Render(ChartWindow& w) {
    // Painted into an image of the widget's size without showing it. Callers compare pixels with
    // alpha masked off.
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w.render(&image);
    return image;
  }
  void Mouse(ChartWindow& w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    // A move carries no button and a release no held buttons, as with real input. Events go
    // straight to event() with the fixture's mouse device.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, Qt::NoModifier, mouse.get());
    static_cast<QObject&>(w).event(&e);
  }
  void Press(ChartWindow& w, int key) {
    // A key press with a count of 1 and the fixture's keyboard device, sent straight to event().
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    static_cast<QObject&>(w).event(&press);
  }
  // Sets the system through the context menu's "交易指示" and "选择指标".
  void Indicate(ChartWindow& w) {
    // The hook runs while the menu action is handled. It records the top-level tree item the
    // dialog opened at, selects SAWTEST and presses OK.
    QString kindShown;
    w.conditionDialogHook = [&](SelectConditionDialog& d) {
      // Opened at the trade systems.
      const QTreeWidgetItem* item = d.tree()->currentItem();
      while (item && item->parent()) item = item->parent();
      if (item) kindShown = item->text(0);
      d.SelectFormula(system);
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    std::unique_ptr<QMenu> menu = w.CreateContextMenu();
    QAction* indicate = FindAction(menu.get(), "交易指示");
    ASSERT_NE(indicate, nullptr);
    ASSERT_TRUE(indicate->isEnabled());
    indicate->trigger();
    EXPECT_EQ(kindShown, QString("交易系统"));
    // Cleared so that a later dialog in the same test is not answered by this hook.
    w.conditionDialogHook = nullptr;
  }
  // The centre of the ENTERLONG arrow of a bar (below its low).
  QPoint EnterArrow(ChartWindow& w, int bar) {
    // The entry arrow sits below the bar's low, so the point is 4 pixels under the low's y at the
    // bar's x.
    const KLineRecord& b = w.view().series().bars[static_cast<size_t>(bar)];
    return {w.view().timeAxis().BarToX(bar), w.view().valueAxis(0).ValueToY(b.low) + 4};
  }
  std::vector<int> VisibleMarks(ChartWindow& w, uint32_t bit) {
    // Bars on screen whose mark value has `bit` set. Without an indication the list is empty.
    std::vector<int> bars;
    const TradeIndication* t = w.panes().tradeIndication();
    const VisibleRange& r = w.view().visibleRange();
    for (int i = r.firstVisible; t && i <= r.lastVisible; ++i)
      if (MarkAt(t->marks(), i) & bit) bars.push_back(i);
    return bars;
  }

  // The application before anything of Qt's.
  QApplication& app = test::TestApp();
  // Declared before terminal, whose constructor uses its paths. Members are built in declaration
  // order.
  test::TempDir root;
  Terminal terminal;
  InstrumentInfo* inst = nullptr;
  CTradeSystem* system = nullptr;
  // Separate keyboard and mouse devices for the synthetic events of Press and Mouse.
  std::unique_ptr<QInputDevice> keyboard =
      std::make_unique<QInputDevice>("trade chart keyboard", 9201, QInputDevice::DeviceType::Keyboard);
  std::unique_ptr<QPointingDevice> mouse = std::make_unique<QPointingDevice>(
      "trade chart mouse", 9202, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
      QInputDevice::Capability::Position, 1, 3);
};

TEST_F(TradeChartTest, IndicationFromTheMenuDrawsItsMarksInItsColoursAndNamesItself) {
  ASSERT_NE(system, nullptr);
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  {
    std::unique_ptr<QMenu> menu = w.CreateContextMenu();
    // Before an indication, its removal and the equity curve are disabled.
    EXPECT_FALSE(FindAction(menu.get(), "删除交易指示")->isEnabled());
    EXPECT_FALSE(FindAction(menu.get(), "资金曲线")->isEnabled());
  }
  const QImage before = Render(w);
  Indicate(w);
  ASSERT_EQ(w.tradeSystem(), system);
  const QImage image = Render(w);
  // Saves a screenshot only when HX_SHOTS names a folder.
  if (const char* dir = std::getenv("HX_SHOTS")) image.save(QString(dir) + "/trade_indication.png");

  const std::vector<int> enters = VisibleMarks(w, kMarkEnterLong), exits = VisibleMarks(w, kMarkExitLong);
  ASSERT_GE(enters.size(), 2u);
  ASSERT_GE(exits.size(), 2u);
  for (int bar : enters) {
    const QPoint p = EnterArrow(w, bar);
    // Each entry arrow has the entry colour, and the same point did not have it before the
    // indication. The colour therefore comes from the mark.
    EXPECT_EQ(image.pixel(p) & 0xFFFFFF, Rgb(kEnterLong) & 0xFFFFFF) << "bar " << bar;
    EXPECT_NE(before.pixel(p) & 0xFFFFFF, Rgb(kEnterLong) & 0xFFFFFF) << "bar " << bar;
  }
  for (int bar : exits) {
    const KLineRecord& b = w.view().series().bars[static_cast<size_t>(bar)];
    // Exit arrows sit 4 pixels above the bar's high.
    const QPoint p(w.view().timeAxis().BarToX(bar), w.view().valueAxis(0).ValueToY(b.high) - 4);
    EXPECT_EQ(image.pixel(p) & 0xFFFFFF, Rgb(kExitLong) & 0xFFFFFF) << "bar " << bar;
  }
  // The hover tip over a mark.
  const QString tip = w.TipTextAt(EnterArrow(w, enters.front()));
  // The tip starts with the indication's heading, the system's name and the entry's text,
  // separated by CRLF.
  EXPECT_TRUE(tip.startsWith("交易指示\r\nSAWTEST\r\n多头买入")) << tip.toStdString();

  // The menus: removable now, and the range's profit.
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  EXPECT_TRUE(FindAction(menu.get(), "删除交易指示")->isEnabled());
  EXPECT_TRUE(FindAction(menu.get(), "资金曲线")->isEnabled());
  EXPECT_FALSE(FindAction(menu.get(), "优选交易系统(&O)")->isEnabled());  // no search wired
  // A range from the first entry to the last exit, so the profit item has trades to show.
  w.SetSelectedBars(enters.front(), exits.back());
  std::unique_ptr<QMenu> range = w.CreateRangeMenu();
  EXPECT_TRUE(FindAction(range.get(), "交易系统收益")->isEnabled());
  EXPECT_FALSE(FindAction(range.get(), "探索最优参数...")->isEnabled());
  EXPECT_FALSE(FindAction(range.get(), "优选交易系统...")->isEnabled());
}

TEST_F(TradeChartTest, SearchItemsCallTheHookWithTheRangeTimes) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  std::vector<std::tuple<bool, bool, int64_t, int64_t>> calls;
  // Records each call as (global, haveRange, from, to).
  w.searchHook = [&](bool global, bool haveRange, int64_t from, int64_t to) {
    calls.emplace_back(global, haveRange, from, to);
  };
  // The bars are given last first, but the hook still receives the earlier bar's time as `from`.
  w.SetSelectedBars(30, 20);
  std::unique_ptr<QMenu> range = w.CreateRangeMenu();
  // Without an indication there is no profit to show.
  EXPECT_FALSE(FindAction(range.get(), "交易系统收益")->isEnabled());
  FindAction(range.get(), "探索最优参数...")->trigger();
  FindAction(range.get(), "优选交易系统...")->trigger();
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  FindAction(menu.get(), "优选交易系统(&O)")->trigger();
  const int64_t t20 = w.view().series().bars[20].time, t30 = w.view().series().bars[30].time;
  ASSERT_EQ(calls.size(), 3u);
  // Both range items pass the range, and only the second is global. The context menu's item passes
  // no range and zero times.
  EXPECT_EQ(calls[0], std::make_tuple(false, true, t20, t30));
  EXPECT_EQ(calls[1], std::make_tuple(true, true, t20, t30));
  EXPECT_EQ(calls[2], std::make_tuple(true, false, int64_t{0}, int64_t{0}));
}

TEST_F(TradeChartTest, RightClickOnAMarkOffersTheIndicationsMenuAndDeleteRemovesIt) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  Indicate(w);
  Render(w);
  const std::vector<int> enters = VisibleMarks(w, kMarkEnterLong);
  ASSERT_FALSE(enters.empty());
  const QPoint mark = EnterArrow(w, enters.back());
  // TradeSignalBarAt finds the mark at the arrow point, so the right-click below lands on it.
  ASSERT_EQ(w.TradeSignalBarAt(mark), enters.back());

  QStringList items;
  // Set up before the mouse events, because the popup runs its own loop until this callback closes
  // it.
  WhenShown(false, [&](QWidget* popup) {
    for (QAction* a : qobject_cast<QMenu*>(popup)->actions())
      if (!a->isSeparator()) items << a->text() + (a->isEnabled() ? "" : "(off)");
    popup->close();
  });
  Mouse(w, QEvent::MouseButtonPress, Qt::RightButton, mark);
  Mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, mark);
  EXPECT_EQ(items, QStringList({"交易系统收益", "调整交易系统参数", "修改交易系统公式(off)", "删除交易系统指示",
                                "资金曲线", "优选交易系统(&O)(off)"}));

  // Elsewhere on the bars the main context menu opens as before.
  items.clear();
  WhenShown(false, [&](QWidget* popup) {
    items << (FindAction(qobject_cast<QMenu*>(popup), "主图叠加(&K)...") ? "main" : "other");
    popup->close();
  });
  const PaneLayout& main = w.view().paneLayouts()[0];
  // Three pixels inside the top of the main plot at the mark's x, away from the arrow below the
  // low.
  const QPoint bars(mark.x(), main.plot.top + 3);
  Mouse(w, QEvent::MouseButtonPress, Qt::RightButton, bars);
  Mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, bars);
  EXPECT_EQ(items, QStringList({"main"}));

  // A click on the mark chooses the indication; Delete removes it.
  Mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, mark);
  Mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, mark);
  Press(w, Qt::Key_Delete);
  EXPECT_EQ(w.tradeSystem(), nullptr);
  const QImage image = Render(w);
  // The arrow's pixel lost the entry colour and the tip no longer names the indication.
  EXPECT_NE(image.pixel(mark) & 0xFFFFFF, Rgb(kEnterLong) & 0xFFFFFF);
  EXPECT_EQ(w.TipTextAt(mark).indexOf("交易指示"), -1);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  EXPECT_FALSE(FindAction(menu.get(), "删除交易指示")->isEnabled());
}

TEST_F(TradeChartTest, AdjustingTheParametersRedrawsAndRemovingFromTheMenu) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  Indicate(w);
  const std::vector<float> marksBefore = w.panes().tradeIndication()->marks();
  ASSERT_EQ(w.panes().tradeIndication()->TitleText(), "SAWTEST(3)");
  QString caption;
  // Waits for the modal parameter dialog, sets its first spin box to 7 and accepts it.
  WhenShown(true, [&](QWidget* dialog) {
    caption = dialog->windowTitle();
    if (auto* box = dialog->findChild<QDoubleSpinBox*>()) box->setValue(7);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  std::unique_ptr<QMenu> menu = w.CreateTradeMenu();
  FindAction(menu.get(), "调整交易系统参数")->trigger();
  EXPECT_EQ(caption, QString("调整指标参数: -- SAWTEST"));
  EXPECT_EQ(w.panes().tradeIndication()->TitleText(), "SAWTEST(7)");
  // With N = 7 the average crosses at other bars, so the marks change.
  EXPECT_NE(w.panes().tradeIndication()->marks(), marksBefore);

  // Another pane count keeps the indication with its values.
  w.SetPaneCount(3);
  ASSERT_NE(w.panes().tradeIndication(), nullptr);
  EXPECT_EQ(w.panes().tradeIndication()->TitleText(), "SAWTEST(7)");

  menu = w.CreateTradeMenu();
  FindAction(menu.get(), "删除交易系统指示")->trigger();
  EXPECT_EQ(w.tradeSystem(), nullptr);
  menu = w.CreateTradeMenu();
  EXPECT_FALSE(FindAction(menu.get(), "交易系统收益")->isEnabled());
}

TEST_F(TradeChartTest, EquitySubChartComesAndGoesWithoutTouchingThePaneSettings) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  EXPECT_FALSE(w.ShowEquity(true));  // nothing to show without an indication
  Indicate(w);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  QAction* equity = FindAction(menu.get(), "资金曲线");
  ASSERT_TRUE(equity->isCheckable());
  EXPECT_FALSE(equity->isChecked());
  equity->trigger();
  ASSERT_TRUE(w.equityShown());
  // The view shows a third pane for the curve, while the chart's own count and the saved setting
  // stay at 2.
  EXPECT_EQ(w.view().state().paneCount, 3);
  EXPECT_EQ(w.paneCount(), 2);
  EXPECT_EQ(terminal.app.settings.numChart, 2);
  const QImage image = Render(w);
  if (const char* dir = std::getenv("HX_SHOTS")) image.save(QString(dir) + "/trade_equity.png");
  // The pane's axis spans the curve of the visible bars.
  const std::vector<float>& curve = w.panes().tradeIndication()->equity();
  const VisibleRange& r = w.view().visibleRange();
  // Lowest and highest curve values over the visible bars.
  float lo = curve[static_cast<size_t>(r.firstVisible)], hi = lo;
  for (int i = r.firstVisible; i <= r.lastVisible; ++i) {
    lo = std::min(lo, curve[static_cast<size_t>(i)]);
    hi = std::max(hi, curve[static_cast<size_t>(i)]);
  }
  EXPECT_LT(lo, hi);  // the saw's trades move it
  // Pane 2's axis must contain both of them.
  EXPECT_LE(w.view().valueAxis(2).minimum(), lo);
  EXPECT_GE(w.view().valueAxis(2).maximum(), hi);
  // Its title shows the value at the cursor's bar, like the other panes.
  auto titleTexts = [&] {
    RecordingCanvas canvas;
    w.view().Paint(canvas);
    std::vector<std::string> texts;
    const Rect title = w.view().paneLayouts()[2].title;
    for (const auto& rec : canvas.records)
      if (rec.op == RecordingCanvas::Op::kText && rec.points[0].y == title.top) texts.push_back(rec.text);
    return texts;
  };
  // With no cursor, the title shows the value at the last visible bar.
  EXPECT_EQ(titleTexts(), (std::vector<std::string>{"资金曲线", FormatIndicatorValue(curve[static_cast<size_t>(r.lastVisible)])}));
  // Walks back to the nearest bar whose value differs, so a change in the title can be seen. If
  // the last three bars share a value, `bar` ends three before the last.
  int bar = r.lastVisible;
  while (bar > r.firstVisible && curve[static_cast<size_t>(bar)] == curve[static_cast<size_t>(r.lastVisible)]) --bar;
  ASSERT_NE(curve[static_cast<size_t>(bar)], curve[static_cast<size_t>(r.lastVisible)]);
  Press(w, Qt::Key_Left);  // the cursor at the last visible bar
  // Then one Left per bar back to `bar`.
  for (int i = r.lastVisible; i > bar; --i) Press(w, Qt::Key_Left);
  ASSERT_EQ(w.view().cursorBar(), bar);
  EXPECT_EQ(titleTexts(), (std::vector<std::string>{"资金曲线", FormatIndicatorValue(curve[static_cast<size_t>(bar)])}));
  w.ToggleCrossCursor();
  // Zooming in, it follows like any sub-chart.
  Press(w, Qt::Key_Up);
  Render(w);
  // After zooming in, the curve still has its own pane among the three.
  EXPECT_EQ(w.view().paneRects().size(), 3u);

  menu = w.CreateContextMenu();
  equity = FindAction(menu.get(), "资金曲线");
  EXPECT_TRUE(equity->isChecked());
  // Unchecking removes the curve pane, and the view returns to 2 panes.
  equity->trigger();
  EXPECT_FALSE(w.equityShown());
  EXPECT_EQ(w.view().state().paneCount, 2);
  // Removing the indication takes the curve along.
  ASSERT_TRUE(w.ShowEquity(true));
  // Clearing the system hides the curve as well.
  ASSERT_TRUE(w.ClearTradeSystem());
  EXPECT_FALSE(w.equityShown());
  EXPECT_EQ(w.view().state().paneCount, 2);
}

TEST_F(TradeChartTest, ProfitDialogOfASelectedRangeShowsTheTradesOfADirectRun) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  Indicate(w);
  const int first = 12, last = 47;
  // Given last first. The direct run below uses the same bars in order.
  w.SetSelectedBars(last, first);

  // What the chart should show: a test run of the same system over those bars.
  const KLineSeries& bars = w.view().series();
  // A copy of the chart's own bars, so both runs see the same data.
  auto series = std::make_shared<KLineSeries>(bars);
  TradeTestRun direct;
  direct.SetInstrument(inst);
  direct.SetSeries(series, kPeriodDay);
  direct.SetSystem(system);
  // Parameter 3 and the fee rates match the system's first value and the settings' options.
  direct.SetParameterValues({3});
  direct.SetDateRange(bars.bars[first].time, bars.bars[last].time);
  direct.SetDeductFees(true);
  direct.SetFeeRates({0.1f, 0.2f});
  FormulaEvaluator ev;
  ASSERT_EQ(direct.Run(ev), 0);
  // At least three trades, so the row checks below cover more than one case.
  ASSERT_GE(direct.Trades().size(), 3u);

  bool shown = false;
  w.profitDialogHook = [&](TradeProfitDialog& d) {
    shown = true;
    EXPECT_EQ(d.windowTitle(), QString("交易系统指示收益详情(已扣除手续费)"));
    ASSERT_EQ(d.systemBox()->count(), 1);
    EXPECT_EQ(d.systemBox()->currentText(), QString("SAWTEST - 锯齿测试"));
    EXPECT_EQ(d.periodText().toStdString(),
              ProfitPeriodText(bars.bars[first].time, bars.bars[last].time, last - first + 1));
    EXPECT_EQ(d.turnoverText(), QString::number(direct.Trades().size()));
    char total[32];
    // Two decimals and a percent sign, e.g. 12.3456 gives "12.35%".
    std::snprintf(total, sizeof total, "%.2f%%", static_cast<double>(direct.Summary().totalReturn));
    EXPECT_EQ(d.totalText(), QString(total));
    // The labels show the same texts.
    QStringList labels;
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    for (const QString& want : {QString("统计时段:"), QString("换手次数:"), QString("总收益:"), d.periodText(),
                                d.turnoverText(), d.totalText()})
      EXPECT_TRUE(labels.contains(want)) << want.toStdString();

    QTreeWidget* list = d.list();
    ASSERT_EQ(list->columnCount(), 5);
    const QStringList headers = {"类型", "开仓时间(价格)", "平仓时间(价格)", "收益率", "平仓原因"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list->headerItem()->text(c), headers[c]);
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(direct.Trades().size()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const TradeRecord& t = direct.Trades()[static_cast<size_t>(i)];
      const TradeProfitRow row = TradeProfitRowOf(t);
      const QTreeWidgetItem* item = list->topLevelItem(i);
      const QStringList want = {QString::fromStdString(row.type), QString::fromStdString(row.entry),
                                QString::fromStdString(row.exit), QString::fromStdString(row.profit),
                                QString::fromStdString(row.reason)};
      for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(item->text(c), want[c]) << i << "," << c;
        // Every cell is centred horizontally.
        EXPECT_EQ(static_cast<int>(item->textAlignment(c)) & Qt::AlignHorizontal_Mask, static_cast<int>(Qt::AlignHCenter));
      }
      // Entered at the chart's mark of its bar, inside the range.
      EXPECT_GE(t.entryBar, first);
      EXPECT_LE(t.entryBar, last);
    }
    // The widths in fifteenths of the list.
    d.resize(760, 420);
    d.show();
    QApplication::processEvents();
    // ProfitColumnWidths gives the expected widths from the viewport's width.
    const std::array<int, 5> widths = ProfitColumnWidths(list->viewport()->width());
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list->columnWidth(c), widths[static_cast<size_t>(c)]) << c;
    const QImage shot = d.grab().toImage();
    if (const char* dir = std::getenv("HX_SHOTS")) shot.save(QString(dir) + "/trade_profit_dialog.png");

    // "交易报告": the run's report in a text window.
    d.reportButton()->click();
    // The report window is a child of the dialog, so findChild reaches it.
    auto* report = d.findChild<TextWindow*>();
    ASSERT_NE(report, nullptr);
    const ReportHeader header{"SAWTEST", "锯齿测试", ParameterText({3}), "cu2409", "沪铜", "日线"};
    // The window shows the report's lines (its editor keeps plain line feeds).
    EXPECT_EQ(report->text(), QString::fromStdString(TradeReportText(direct, header)).replace("\r\n", "\n"));
    d.closeButton()->click();
    EXPECT_FALSE(d.isVisible());
  };
  std::unique_ptr<QMenu> range = w.CreateRangeMenu();
  FindAction(range.get(), "交易系统收益")->trigger();
  EXPECT_TRUE(shown);
}

TEST_F(TradeChartTest, TheIndicationsMenuTakesTheBarsOnScreen) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  Indicate(w);
  const VisibleRange r = w.view().visibleRange();
  int count = -1;
  w.profitDialogHook = [&](TradeProfitDialog& d) {
    // A run without a range counts as 0 bars, otherwise as last - first + 1.
    count = d.run().HasRange() ? d.run().LastBar() - d.run().FirstBar() + 1 : 0;
    EXPECT_EQ(d.run().FirstBar(), r.firstVisible);
  };
  std::unique_ptr<QMenu> menu = w.CreateTradeMenu();
  // From the trade menu the run covers the bars on screen, starting at firstVisible.
  FindAction(menu.get(), "交易系统收益")->trigger();
  EXPECT_EQ(count, r.lastVisible - r.firstVisible + 1);
}

TEST_F(TradeChartTest, ASystemThatCannotRunOnThePeriodSaysSoInThePane) {
  system->availability = 0x10;  // day bars only
  ChartWindow w(terminal, *inst);
  w.resize(800, 480);
  Render(w);
  Indicate(w);
  EXPECT_EQ(w.panes().tradeIndication()->error(), 0);
  // Switching to weekly bars makes the day-only system fail on the next run.
  w.SetPeriod(kPeriodWeek);
  Render(w);
  ASSERT_NE(w.panes().tradeIndication(), nullptr);
  EXPECT_EQ(w.panes().tradeIndication()->error(), kRunDailyOnly);
  // rfind at position 0 checks that the text begins with the system's name.
  EXPECT_EQ(w.panes().tradeIndication()->ErrorText().rfind("SAWTEST指标", 0), 0u);
  EXPECT_TRUE(w.panes().tradeIndication()->marks().empty());
  // The menus still work; the profit of no marks is no trade.
  int rows = -1;
  w.profitDialogHook = [&](TradeProfitDialog& d) { rows = d.list()->topLevelItemCount(); };
  std::unique_ptr<QMenu> menu = w.CreateTradeMenu();
  FindAction(menu.get(), "交易系统收益")->trigger();
  // The dialog still opens, with no rows.
  EXPECT_EQ(rows, 0);
}

}  // namespace
}  // namespace hx
