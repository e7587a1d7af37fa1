// The chart window over a store with one instrument and a written day
// history: its bars on screen, the period keys, zooming, the context menu's
// chart types, coordinate modes and pane counts, and the frame keeping one
// chart per instrument.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/local_time.h"
#include "formula/formula_compiler.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "chart/chart_panes.h"
#include "chart/intraday_pane.h"
#include "ui/chart_window.h"
#include "ui/select_condition_dialog.h"
#include "ui/instrument_picker.h"
#include "ui/key_wizard_dialog.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

// Distinct colours, so rising and falling bars are told apart from the rest.
constexpr uint32_t kBack = 0x00000000, kUp = 0x003C3CFF, kDown = 0x00FFFF00;

// Packs a colour stored with red in the low byte, green in the next and blue in the third into a
// QRgb, the order the settings colours kBack, kUp and kDown are written in.
QRgb Rgb(uint32_t c) { return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                   static_cast<int>((c >> 16) & 0xFF)); }

// Counts pixels that exactly match a colour, ignoring alpha. Anti-aliased edges that blend two
// colours are not counted, so the tests only require a lower bound.
int CountPixels(const QImage& image, uint32_t colour) {
  const QRgb want = Rgb(colour);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
  return n;
}

// Turns a GBK byte string, as the store keeps instrument names, into a QString for comparing with
// window titles.
QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// Searches the menu and its submenus depth-first and returns the first action whose text matches
// exactly. The text includes any '&' mnemonic and any tab-separated shortcut, such as
// "日线图(&D)\t8". Returns null when nothing matches.
QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* inner = FindAction(a->menu(), text)) return inner;
  }
  return nullptr;
}

// Calls `act` with the next popup menu (dialog: modal dialog) to be shown;
// menus and dialogs run event loops of their own, so this polls from a timer.
void WhenShown(bool dialog, std::function<void(QWidget*)> act) {
  // The timer has no parent and deletes itself once it stops. It must be started before the call
  // that shows the menu or dialog, because that call blocks in its own event loop and the timer
  // fires inside that loop.
  auto* timer = new QTimer;
  // The lambda is copied into the connection, so the attempt count lives in a shared int that
  // every call of that copy sees.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, dialog, act, tries] {
    QWidget* w = dialog ? QApplication::activeModalWidget() : QApplication::activePopupWidget();
    // Polls every 5 ms for up to 400 ticks, about two seconds. If nothing appears in that time it
    // stops without calling act, and the test then fails on its later checks rather than hanging.
    if (!w && ++*tries < 400) return;
    timer->stop();
    timer->deleteLater();
    if (w) act(w);
  });
  timer->start(5);
}

// Builds a terminal in a temporary root with one SHFE instrument, cu2409, and forty day bars saved
// to disk. Sets distinct chart colours and three panes so rendered images and pane counts can be
// checked.
class ChartWindowTest : public testing::Test {
 protected:
  // root is declared before terminal, so the temporary directory already exists when the
  // terminal's paths are taken from it.
  ChartWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    // The Qt application must exist before any widget or input device is created.
    test::TestApp();
    // The keyboard device belongs to the fixture, so key events made here do not use the
    // application's own devices.
    keyboard = std::make_unique<QInputDevice>("chart test keyboard", 9101, QInputDevice::DeviceType::Keyboard);
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartBack, kBack);
    s.SetColor(kColorUpBar, kUp);
    s.SetColor(kColorDownBar, kDown);
    s.period = kPeriodDay;
    // Three charts: the main pane and two sub-panes, which the first test counts.
    s.numChart = 3;
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    // Stays null if the code is not found; tests that dereference inst assert it first.
    inst = store.FindByCode("cu2409");
    // Forty trading days, rising and falling in turn.
    KLineSeries day(kPeriodDay, 0);
    // tm_year 124 with tm_mon 0 and tm_mday 2 is 2 January 2024. Bars are 86400 s apart, so the
    // forty bars cover every calendar day up to 10 February, weekends included.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    const int64_t first = MakeLocal(tm);
    for (int i = 0; i < 40; ++i) {
      // Bars with even i rise and bars with odd i fall, around a base that cycles through seven
      // values. For example, i = 0 has open 100, close 103, high 104, low 99, and i = 1 has open
      // 104, close 101. The copy, arbitrage and pattern tests rely on these numbers.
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
    // The series is written where the store looks for the instrument's day file, so the chart
    // reads it back from disk. The directory has to be created first or the save fails.
    const std::string path = SeriesPath(store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(SaveSeries(path, day));
    // The session is created after the history file exists.
    terminal.CreateSession();
  }

  // Delivers a key press straight to the window's event handler, skipping focus and the event
  // loop. The event carries no text, so handlers have to act on the key code alone.
  void Press(ChartWindow& w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    // The cast reaches the public QObject::event whatever access ChartWindow gives its own
    // override.
    static_cast<QObject&>(w).event(&press);
  }
  // Fills the image white before rendering, so areas the window does not paint are never counted
  // as one of the chart colours.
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

// The default day chart uses the stored history; both bar colours must cover a good number of
// pixels.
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

// Digit and letter keys go through the keyboard wizard, which the hook answers at once.
TEST_F(ChartWindowTest, PeriodKeysChangeThePeriodTitleAndSettings) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  // A key opens the keyboard wizard; Enter there takes its first line.
  terminal.keyWizardHook = [this](KeyWizardDialog& wizard) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    // Sending Return through the wizard's event filter on its edit box accepts the first
    // candidate, as a user pressing Enter would.
    static_cast<QObject&>(wizard).eventFilter(wizard.edit(), &enter);
  };
  Press(w, Qt::Key_9);
  EXPECT_EQ(w.period(), kPeriodWeek);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 周线"));
  // The period is kept in three places that must agree: the window, the view state and the saved
  // settings.
  EXPECT_EQ(w.view().state().period, kPeriodWeek);
  EXPECT_EQ(terminal.app.settings.period, kPeriodWeek);
  // 2 January to 10 February 2024 spans six calendar weeks.
  EXPECT_EQ(w.view().series().count, 6);
  Press(w, Qt::Key_A);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 月线"));
  // "0" offers no period ("05" is the chart switch): the tick chart from its menu item.
  w.SetPeriod(kPeriodTick);
  EXPECT_EQ(w.period(), kPeriodTick);
  // F5 goes to intraday and back to the last K-line period.
  Press(w, Qt::Key_F5);
  EXPECT_EQ(w.period(), kPeriodIntraday);
  Press(w, Qt::Key_F5);
  // F5 returns to the period in use before intraday, here tick, not to the day period.
  EXPECT_EQ(w.period(), kPeriodTick);
  Press(w, Qt::Key_8);
  EXPECT_EQ(w.windowTitle(), QString("沪铜 日线"));
}

// A minute period opened for the first time has nothing stored: the bars the
// server sends arrive afterwards, and the chart shows the newest of them.
TEST_F(ChartWindowTest, MinuteChartOpensOnTheNewestBarsThatArrive) {
  // Renders once at the day period so the minute chart starts from a laid-out view.
  ChartWindow w(terminal, *inst);
  w.resize(800, 500);
  Render(w);
  w.SetPeriod(kPeriodMin1);
  Render(w);
  // No minute file exists, so the series is empty until data arrives.
  ASSERT_EQ(w.view().series().count, 0);
  // The server's bars, merged into the instrument's minute series.
  auto bars = std::make_unique<KLineSeries>(kPeriodMin1, 0);
  // tm_mon 1 with tm_mday 12 and tm_hour 9 is 09:00 on 12 February 2024. The 3000 bars are one
  // minute apart, each closing one point above the previous.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 12;
  tm.tm_hour = 9;
  const int64_t start = MakeLocal(tm);
  for (int i = 0; i < 3000; ++i) {
    KLineRecord r;
    r.time = static_cast<int32_t>(start + 60LL * i);
    r.open = r.close = r.high = r.low = 100.0f + static_cast<float>(i);
    r.volume = 5;
    bars->Append(r);
  }
  // The series is set directly on the instrument, and the notification then tells the open chart
  // to reload it.
  inst->min1Series = std::move(bars);
  ASSERT_NE(terminal.hub, nullptr);
  terminal.hub->NotifyWatchers(*inst, kMsgHistoryMin1);
  const QImage image = Render(w);
  const VisibleRange& r = w.view().visibleRange();
  // The newest bar, index 2999, is both the last visible bar and the cursor. firstVisible above
  // 2999 - visibleCount means the window ends on it rather than starting there.
  EXPECT_EQ(r.lastIndex, 2999);
  EXPECT_EQ(r.lastVisible, 2999);
  EXPECT_EQ(r.cursor, 2999);
  EXPECT_GT(r.firstVisible, 2999 - r.visibleCount);
  // Saves the image only when HX_SHOTS names a directory, for inspection by eye.
  if (const char* dir = std::getenv("HX_SHOTS")) image.save(QString(dir) + "/minute_chart_newest.png");
}

// The forty day bars make two month bars and one year bar: switching to those
// periods, the few bars take slots of their own instead of the day chart's.
TEST_F(ChartWindowTest, MonthAndYearChartsSpreadTheirFewBars) {
  ChartWindow w(terminal, *inst);
  w.resize(800, 500);
  Render(w);
  // At 800 pixels wide the day chart shows 45 slots, more than the 40 bars.
  ASSERT_EQ(w.view().visibleRange().visibleCount, 45);
  // Pairs of period and expected bar count: January and February make two month bars, and 2024
  // alone makes one year bar.
  const std::pair<int, int> periods[] = {{kPeriodMonth, 2}, {kPeriodYear, 1}};
  for (const auto& [period, bars] : periods) {
    w.SetPeriod(period);
    const QImage image = Render(w);
    const VisibleRange& r = w.view().visibleRange();
    EXPECT_EQ(w.view().series().count, bars) << period;
    // Both periods get eight slots instead of the day chart's 45, so one or two bars are not
    // squeezed to the left.
    EXPECT_EQ(r.visibleCount, 8) << period;
    EXPECT_EQ(r.lastVisible, bars - 1) << period;
    // The newest bar's candle stands well inside the plot, not at its edge.
    const PaneLayout& p = w.view().paneLayouts()[0];
    // The newest bar's x lies more than a tenth of the plot width inside the plot's left edge.
    EXPECT_GT(w.view().timeAxis().BarToX(bars - 1) - p.plot.left, p.plot.width() / 10) << period;
    if (const char* dir = std::getenv("HX_SHOTS"))
      image.save(QString(dir) + (period == kPeriodMonth ? "/month_chart.png" : "/year_chart.png"));
  }
}

TEST_F(ChartWindowTest, UpAndDownZoomLeftAndRightScroll) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  const int initial = w.view().visibleRange().visibleCount;
  // Up zooms in, showing fewer bars; Down zooms out.
  Press(w, Qt::Key_Up);
  const int zoomedIn = w.view().visibleRange().visibleCount;
  EXPECT_LT(zoomedIn, initial);
  Press(w, Qt::Key_Down);
  EXPECT_GT(w.view().visibleRange().visibleCount, zoomedIn);
  // Ctrl+Left / Ctrl+Right scroll by a tenth of the visible bars.
  const VisibleRange before = w.view().visibleRange();
  // Integer division: 45 visible bars scroll by 4. The assertion needs at least ten visible bars
  // so the scroll actually moves.
  const int tenth = before.visibleCount / 10;
  ASSERT_GT(tenth, 0);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::ControlModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  static_cast<QObject&>(w).event(&left);
  EXPECT_EQ(w.view().visibleRange().firstVisible, before.firstVisible - tenth);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  static_cast<QObject&>(w).event(&right);
  // Ctrl+Right undoes Ctrl+Left exactly because both use the same tenth.
  EXPECT_EQ(w.view().visibleRange().firstVisible, before.firstVisible);
  // Plain Left shows the cross cursor on the last visible bar; Esc hides it.
  Press(w, Qt::Key_Left);
  // The cross cursor flag is static and shared by every chart window, so Esc must clear it before
  // the test ends.
  EXPECT_TRUE(ChartWindow::crossCursorShown());
  EXPECT_EQ(w.view().cursorBar(), before.lastVisible);
  Press(w, Qt::Key_Left);
  // A second Left moves the cursor back one bar from where the first Left placed it.
  EXPECT_EQ(w.view().cursorBar(), before.lastVisible - 1);
  Press(w, Qt::Key_Escape);
  EXPECT_FALSE(ChartWindow::crossCursorShown());
}

TEST_F(ChartWindowTest, ContextMenuSetsChartTypeCoordinatesAndPanes) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  QAction* bar = FindAction(menu.get(), "美国线");
  QAction* log = FindAction(menu.get(), "对数坐标");
  QAction* two = FindAction(menu.get(), "2图组合");
  // Menu texts are matched with their mnemonic and the tab-separated shortcut key.
  QAction* week = FindAction(menu.get(), "周线图(&W)\t9");
  ASSERT_TRUE(bar && log && two && week);
  // The day period item starts checked, matching the settings' period.
  EXPECT_TRUE(FindAction(menu.get(), "日线图(&D)\t8")->isChecked());

  bar->trigger();
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kBar);
  log->trigger();
  EXPECT_EQ(w.view().coordinateMode(), kCoordLog);
  two->trigger();
  EXPECT_EQ(w.paneCount(), 2);
  // The pane count is saved in the settings as well as applied to the window.
  EXPECT_EQ(terminal.app.settings.numChart, 2);
  Render(w);
  // The pane rectangles only reflect the new count after a render lays them out.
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
  // Opening the same instrument again returns the existing window and applies the new period to
  // it.
  ChartWindow* again = main.OpenChart(inst, kPeriodWeek);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->period(), kPeriodWeek);
  auto charts = [&] {
    int n = 0;
    // Counts only MDI sub-windows that hold a chart, ignoring any other kind of window.
    for (QMdiSubWindow* sub : main.mdiArea()->subWindowList()) n += qobject_cast<ChartWindow*>(sub->widget()) != nullptr;
    return n;
  };
  EXPECT_EQ(charts(), 1);
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), first);
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->windowTitle(), QString("沪铜 周线"));
  // With the third argument true, a second window is opened for the same instrument instead of
  // reusing the first.
  ChartWindow* fresh = main.OpenChart(inst, 0, true);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(charts(), 2);
}

TEST_F(ChartWindowTest, EnterInTheQuoteListOpensTheRowsChart) {
  MainWindow main(terminal);
  QuoteListWindow* list = main.OpenQuoteList(true);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->tableModel()->rowCount(), 0);
  // Table row 0 is the row whose chart Enter should open.
  list->table()->selectRow(0);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  // Return is given to the list's event filter for its table, the path a real key press on the
  // table takes.
  static_cast<QObject&>(*list).eventFilter(list->table(), &enter);
  auto* chart = qobject_cast<ChartWindow*>(main.mdiArea()->activeSubWindow()->widget());
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(&chart->instrument(), inst);
}

// The same instrument with the shipped formulas and a second instrument.
class ChartCommandsTest : public ChartWindowTest {
 protected:
  // Adds the formula library, loaded from HX_FORMULA_SYS, and a second instrument, al2409, in the
  // same market, with its own forty day bars.
  ChartCommandsTest() {
    // Load returns how many formulas it read; zero would leave Formula() returning null in every
    // test.
    EXPECT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
    InstrumentStore& store = *terminal.app.store;
    store.AddInstrumentsFromServer(1, {{2, "al2409", Utf8ToGbk("沪铝"), 0, 0, 100, 100, 0}});
    other = store.FindByCode("al2409");
    // The market's block as the server's whole list would have made it.
    store.blocks.clear();
    store.BuildBlockCategories();
    KLineSeries day(kPeriodDay, 0);
    for (int i = 0; i < 40; ++i) {
      KLineRecord r;
      r.time = static_cast<int32_t>(FirstDay() + 86400LL * i);
      // Open equals close at 50, 51, 52 repeating, so al2409's bar 0 closes at 50 and bar 1 at 51,
      // the values the overlay and arbitrage checks use.
      r.open = r.close = 50.0f + static_cast<float>(i % 3);
      r.high = r.close + 1;
      r.low = r.close - 1;
      day.Append(r);
    }
    const std::string path = SeriesPath(store, *other, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(SaveSeries(path, day));
  }
  // The same first date, 2 January 2024, as the base fixture's cu2409 bars, so both series line up
  // day by day.
  static int64_t FirstDay() {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    return MakeLocal(tm);
  }
  // Looks the formula up by name among pane formulas; returns null if no loaded formula has that
  // name.
  const CFormula* Formula(const char* name) { return terminal.app.formulas.Find(name, kPaneFormulaKind); }
  void Mouse(ChartWindow& w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    // A release has no buttons held. A move reports NoButton as the cause but keeps the button in
    // the held set, so a press-move-release sequence reads as a drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, Qt::NoModifier, mouse.get());
    static_cast<QObject&>(w).event(&e);
  }

  InstrumentInfo* other = nullptr;
  // The texts of every question the window asks through askHook, in order.
  std::vector<QString> questions;
  // Events made with the application's own devices would leave them to be
  // destroyed after the application.
  std::unique_ptr<QPointingDevice> mouse = std::make_unique<QPointingDevice>(
      "chart test mouse", 9102, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
      QInputDevice::Capability::Position, 1, 3);
};

TEST_F(ChartCommandsTest, DeleteAsksForAnAddedIndicatorThenForTheSubChart) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  bool readingWhileAsked = true;
  // The hook answers yes and records whether the connection's reading was paused while the
  // question was open.
  w.askHook = [&](const QString&, const QString& text) {
    questions.push_back(text);
    readingWhileAsked = !terminal.connection->readingPaused();
    return true;
  };
  ASSERT_EQ(w.paneCount(), 3);
  w.SelectPane(2);
  // Pane 2 starts with one formula, so adding KDJ gives it two.
  ASSERT_TRUE(w.AddIndicator(Formula("KDJ")));
  EXPECT_EQ(w.panes().pane(2).content().size(), 2u);
  // With an added indicator present, Delete offers to remove the indicator first and leaves the
  // pane itself.
  Press(w, Qt::Key_Delete);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QString("是否删除此指标?"));
  EXPECT_EQ(w.panes().pane(2).content().size(), 1u);
  w.SelectPane(2);
  // With only the pane's own formula left, Delete offers to remove the whole sub-chart.
  Press(w, Qt::Key_Delete);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1], QString("是否删除此副图?"));
  EXPECT_FALSE(readingWhileAsked);  // the connection waits with the box
  // Reading resumes once the box closes.
  EXPECT_FALSE(terminal.connection->readingPaused());
  EXPECT_EQ(w.paneCount(), 2);
  // The removed pane's formula is dropped from the list, and the list is saved together with the
  // new pane count.
  EXPECT_EQ(w.formulaList(), "MA;VOL;");
  EXPECT_EQ(terminal.app.settings.numChart, 2);
  EXPECT_EQ(terminal.app.settings.lastIndi, "MA;VOL;");
  Render(w);
  EXPECT_EQ(w.view().paneRects().size(), 2u);
}

TEST_F(ChartCommandsTest, ChoosingAndCyclingTheSubChartFormula) {
  // Sets the common indicator order that * and / step through: MACD, KDJ, RSI.
  terminal.app.formulas.ApplyCommonListText("0,MACD;0,KDJ;0,RSI;");
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  w.SelectPane(1);
  ASSERT_TRUE(w.ChooseIndicator(Formula("MACD")));
  // Choosing replaces pane 1's own formula; pane 2 already shows MACD, hence MACD twice in the
  // list.
  EXPECT_EQ(w.formulaList(), "MA;MACD;MACD;");
  Press(w, Qt::Key_Asterisk);
  EXPECT_EQ(w.panes().OwnFormula(1), Formula("KDJ"));
  Press(w, Qt::Key_Slash);
  Press(w, Qt::Key_Slash);
  // From KDJ, / goes back to MACD and then wraps from the first entry to the last, RSI.
  EXPECT_EQ(w.panes().OwnFormula(1), Formula("RSI"));  // wrapped
  EXPECT_EQ(terminal.app.settings.lastIndi, "MA;RSI;MACD;");
  // "设为常用" puts the pane's formula on the common list.
  ASSERT_TRUE(w.ChooseIndicator(Formula("ARBR")));
  EXPECT_TRUE(w.SetCommon());
  const auto& common = terminal.app.formulas.CommonIndicators();
  EXPECT_NE(std::find(common.begin(), common.end(), Formula("ARBR")), common.end());
}

TEST_F(ChartCommandsTest, OverlayAsksForPercentAndArbitrageShowsTheSpread) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  w.askHook = [&](const QString&, const QString& text) {
    questions.push_back(text);
    return true;
  };
  // Overlaying a second instrument asks whether to switch to percent coordinates; the hook answers
  // yes.
  w.AddOverlay(*other);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QString("是否将主图坐标设为百分比坐标?"));
  EXPECT_EQ(w.view().coordinateMode(), kCoordPercent);
  ASSERT_EQ(w.view().overlayCount(), 1u);
  // al2409's bar 0 closes at 50, so the overlay holds al2409's bars, not cu2409's.
  EXPECT_EQ(w.view().overlaySeries(0).bars[0].close, 50.0f);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  EXPECT_TRUE(FindAction(menu.get(), "删除主图叠加")->isEnabled());
  // Another period keeps the overlay, with that period's bars.
  w.SetPeriod(kPeriodWeek);
  ASSERT_EQ(w.view().overlayCount(), 1u);
  EXPECT_GT(w.view().overlaySeries(0).count, 0);
  // After a period change the overlay is rebuilt for that period, with as many bars as the main
  // series.
  EXPECT_EQ(w.view().overlaySeries(0).count, w.view().series().count);
  w.SetPeriod(kPeriodDay);

  w.SetArbitrage(*other);
  // Arbitrage shows the difference between the two instruments as a price line.
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kPriceLine);
  const KLineSeries& shown = w.view().series();
  ASSERT_EQ(shown.count, 40);
  // Bar 1: main close 100 + 1 (falling bar) minus the other's 51.
  EXPECT_EQ(shown.bars[1].close, 101.0f - 51.0f);
  w.RemoveOverlays();
  EXPECT_EQ(w.view().overlayCount(), 0u);
  // Removing overlays restores the main instrument's own closes and candle drawing.
  EXPECT_EQ(w.view().series().bars[1].close, 101.0f);
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kCandle);
}

TEST_F(ChartCommandsTest, CopyDataPutsTheVisibleBarsOnTheClipboard) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  // CopyData reads the visible range, so the render before it has to lay that range out.
  ASSERT_TRUE(w.CopyData());
  const QString text = QGuiApplication::clipboard()->text();
  // A futures contract: its seventh value is the open interest.
  EXPECT_TRUE(text.startsWith("cu2409\t沪铜\t日线\r\n日期\t开盘\t最高\t最低\t收盘\t成交量\t持仓")) << text.left(60).toStdString();
  const VisibleRange& r = w.view().visibleRange();
  // Two header lines plus one line per visible bar; the test expects one more CRLF than the number
  // of visible bars.
  EXPECT_EQ(text.count("\r\n"), r.lastVisible - r.firstVisible + 2);
  // Bar 0 rises from 100 to 103 with 1000 contracts, copied as they are.
  EXPECT_TRUE(text.contains("\r\n2024/01/02\t100\t104\t99\t103\t1000\t0")) << text.toStdString();
}

TEST_F(ChartCommandsTest, LeftDragOverTenBarsZoomsAndTheRangeMenuNeedsTen) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  const PaneLayout& main = w.view().paneLayouts()[0];
  // A point halfway down the main plot, so the drag falls on the bars.
  const int y = (main.plot.top + main.plot.bottom) / 2;
  const ChartAxis& time = w.view().timeAxis();
  const int first = w.view().visibleRange().firstVisible;
  // Press at bar first+2 and release at bar first+13: twelve bars, first+2 through first+13
  // inclusive, become the new visible range.
  const QPoint a(time.BarToX(first + 2), y), b(time.BarToX(first + 13), y);
  Mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, a);
  Mouse(w, QEvent::MouseMove, Qt::LeftButton, b);
  Mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, b);
  EXPECT_EQ(w.view().visibleRange().firstVisible, first + 2);
  EXPECT_EQ(w.view().visibleRange().visibleCount, 12);
  // RestoreZoom goes back to the range in view before the drag zoom.
  EXPECT_TRUE(w.RestoreZoom());
  EXPECT_EQ(w.view().visibleRange().firstVisible, first);

  // Five bars selected: statistics are available but zooming is not. Ten bars, first through
  // first+9, enable the zoom item.
  w.SetSelectedBars(first, first + 4);
  std::unique_ptr<QMenu> menu = w.CreateRangeMenu();
  EXPECT_FALSE(FindAction(menu.get(), "放大选择区域")->isEnabled());
  EXPECT_TRUE(FindAction(menu.get(), "选区时段统计...")->isEnabled());
  w.SetSelectedBars(first, first + 9);
  menu = w.CreateRangeMenu();
  EXPECT_TRUE(FindAction(menu.get(), "放大选择区域")->isEnabled());
}

TEST_F(ChartCommandsTest, HoverTipAndDoubleClickOnTheValueAxis) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  const PaneLayout& main = w.view().paneLayouts()[0];
  const int last = w.view().visibleRange().lastVisible;
  // The point is the last visible bar, just above the bottom of the main plot. The last bar is 10
  // February, so the tip's date starts with 2024/02/.
  const QString tip = w.TipTextAt(QPoint(w.view().timeAxis().BarToX(last), main.plot.bottom - 2));
  EXPECT_TRUE(tip.startsWith("2024/02/")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("\r\n仓:"));
  // A point inside the value axis strip, a little below the plot's top.
  const QPoint axis(main.valueAxis.left + 5, main.plot.top + 30);
  // Each double-click advances the coordinate mode one step, from normal through percent, log and
  // golden, and back to normal.
  for (int expected : {kCoordPercent, kCoordLog, kCoordGolden, kCoordNormal}) {
    Mouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, axis);
    EXPECT_EQ(w.view().coordinateMode(), expected);
  }
}

TEST_F(ChartCommandsTest, SavesTheChartAsBmpOrPng) {
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  QString error;
  const std::string png = root / "chart.png", bmp = root / "chart.bmp";
  // The image size is given explicitly and does not depend on the window's 640 by 400.
  ASSERT_TRUE(w.SaveChart(QString::fromStdString(png), 320, 200, &error)) << error.toStdString();
  ASSERT_TRUE(w.SaveChart(QString::fromStdString(bmp), 400, 300, &error)) << error.toStdString();
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(320, 200));
  const QImage read(QString::fromStdString(bmp));
  EXPECT_EQ(read.size(), QSize(400, 300));
  // A width of 49 is refused while 320 and 400 are accepted; the file from the earlier save stays
  // as it was.
  EXPECT_FALSE(w.SaveChart(QString::fromStdString(bmp), 49, 300, &error));
}

TEST_F(ChartCommandsTest, IntradayRightClicksCycleTheLowerDisplay) {
  // Thirty minutes of a 09:00-11:30 / 13:30-15:00 day.
  MarketInfo& market = *terminal.app.store->markets[0];
  // Session times are offsets from midnight of FirstDay: 09:00, 11:30, 13:30 and 15:00.
  market.firstOpen = FirstDay() + 9 * 3600;
  market.firstClose = FirstDay() + 11 * 3600 + 1800;
  market.secondOpen = FirstDay() + 13 * 3600 + 1800;
  market.secondClose = FirstDay() + 15 * 3600;
  inst->minutes = std::make_unique<std::vector<MinuteRecord>>();
  for (int i = 0; i < 30; ++i) inst->minutes->push_back({100.0f + static_cast<float>(i % 4), 10, 5000});
  // The quote time is the 30th minute, 09:29, matching the thirty minute records.
  inst->quoteTime = static_cast<int32_t>(market.firstOpen + 29 * 60);
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Press(w, Qt::Key_F5);
  ASSERT_TRUE(w.intraday());
  Render(w);
  IntradayPane* pane = w.intradayPane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->lowerDisplay(), 0);
  // Each right-click in the intraday chart moves the lower display one step, from 0 through 1 and
  // 2, then back to 0.
  for (int expected : {1, 2, 0}) {
    Mouse(w, QEvent::MouseButtonPress, Qt::RightButton, QPoint(100, 100));
    Mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(100, 100));
    EXPECT_EQ(pane->lowerDisplay(), expected);
  }
  // A formula on the intraday chart: drawn over the minutes, named in the title.
  EXPECT_EQ(pane->dataMinutes(), 30);
  ASSERT_TRUE(w.AddIntradayIndicator(Formula("MA")));
  bool named = false;
  // rfind with position 0 only matches at the start, so this checks for a title piece beginning
  // "MA(".
  for (const IntradayTitlePiece& piece : pane->TitlePieces()) named |= piece.text.rfind("MA(", 0) == 0;
  EXPECT_TRUE(named);
  Render(w);
  w.askHook = [](const QString&, const QString&) { return true; };
  Press(w, Qt::Key_Delete);
  EXPECT_EQ(w.intradayIndicatorCount(), 0u);
  // The coordinate modes belong to the K-line chart.
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  // The log coordinate item sits in a submenu; the whole submenu is disabled on the intraday
  // chart.
  EXPECT_FALSE(qobject_cast<QMenu*>(FindAction(menu.get(), "对数坐标")->parent())->isEnabled());
  EXPECT_TRUE(FindAction(menu.get(), "10%分时线坐标(T)")->isEnabled());
  Press(w, Qt::Key_F5);
  // Leaving intraday returns to the day period the window had before.
  EXPECT_EQ(w.period(), kPeriodDay);
}

TEST_F(ChartCommandsTest, CandlePatternFromTheMenuColoursTheBarsUntilDeleted) {
  // A pattern with a parameter beside the shipped ones: the close above the close N bars back.
  std::unique_ptr<CFormula> made = CreateFormula(kFormulaCandlesForm);
  made->name = "HIGHER";
  made->source = "C>REF(C,N);";
  made->paramCount = 1;
  made->paramNames[0] = "N";
  made->params[0] = {1, 1, 10, 1};
  // The test only goes on if CompileFormula returns code 0.
  ASSERT_EQ(CompileFormula(*made, {}).code, 0);
  // After Insert, the formula library owns the pattern; the pointer kept here is what
  // candlePattern() is compared with.
  const CFormula* pattern = terminal.app.formulas.Insert(std::move(made), kFormulaCandlesForm, false);
  // The sub-chart list without MA, so no moving-average line covers the pixels under the bar highs
  // that the pattern checks read.
  terminal.app.settings.lastIndi = "K;VOL;MACD;";  // no line over the bars
  ChartWindow w(terminal, *inst);
  w.resize(640, 400);
  Render(w);
  // Copied rather than referenced, because the Alt+2 pane change later rebuilds the layouts this
  // would point into.
  const PaneLayout main = w.view().paneLayouts()[0];
  // A point at the horizontal middle of the main plot, 5 pixels below its top, for right- and
  // left-clicks on the bars.
  const QPoint plot((main.plot.left + main.plot.right) / 2, main.plot.top + 5);
  // The colour just under each visible bar's high: its wick.
  auto wicks = [&](int n, uint32_t patternColour) {
    const QImage image = Render(w);
    const KLineSeries& bars = w.view().series();
    const VisibleRange& r = w.view().visibleRange();
    int held = 0;
    for (int i = r.firstVisible; i <= r.lastVisible; ++i) {
      const KLineRecord& b = bars.bars[static_cast<size_t>(i)];
      const bool holds = n > 0 && i >= n && b.close > bars.bars[static_cast<size_t>(i - n)].close;
      held += holds;
      const uint32_t want = holds ? patternColour : b.close > b.open ? kUp : kDown;
      const QPoint at(w.view().timeAxis().BarToX(i), w.view().valueAxis(0).ValueToY(b.high) + 1);
      EXPECT_EQ(image.pixel(at) & 0xFFFFFF, Rgb(want) & 0xFFFFFF) << "bar " << i << " N " << n;
    }
    return held;
  };
  EXPECT_EQ(wicks(0, 0), 0);

  // Right-click on the bars, "公式系统指示(&I)", the pattern from the tree of
  // "选择指标".
  QString listed;
  // The popup handler is set up before the right-click, whose menu blocks. Inside it, the dialog
  // handler is set up before the action that opens the modal dialog.
  WhenShown(false, [&](QWidget* popup) {
    QAction* indicate = FindAction(qobject_cast<QMenu*>(popup), "公式系统指示(&I)");
    if (indicate && indicate->isEnabled()) {
      WhenShown(true, [&](QWidget* dialog) {
        auto* select = qobject_cast<SelectConditionDialog*>(dialog);
        if (select) {
          // The K-line patterns' node and everything under it.
          std::vector<QTreeWidgetItem*> todo;
          for (int i = 0; i < select->tree()->topLevelItemCount(); ++i)
            if (select->tree()->topLevelItem(i)->text(0) == "K线模式") todo.push_back(select->tree()->topLevelItem(i));
          while (!todo.empty()) {
            QTreeWidgetItem* item = todo.back();
            todo.pop_back();
            listed += item->text(0) + ";";
            for (int i = 0; i < item->childCount(); ++i) todo.push_back(item->child(i));
          }
          select->SelectFormula(pattern);
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      indicate->trigger();
    }
    // The popup is closed after the dialog returns, so the right-click handling can finish.
    popup->close();
  });
  Mouse(w, QEvent::MouseButtonPress, Qt::RightButton, plot);
  Mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, plot);
  ASSERT_EQ(w.candlePattern(), pattern);
  EXPECT_TRUE(listed.contains("DOJI")) << listed.toStdString();  // the shipped patterns
  EXPECT_FALSE(listed.contains("MACD")) << listed.toStdString();
  // Through Rgb the low byte is red, so this is pure red for the pattern's bars.
  const uint32_t red = 0x0000FF;
  const int held = wicks(1, red);
  EXPECT_GT(held, 0);
  const QImage shot = Render(w);
  if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) shot.save(QString(dir) + "/candle_pattern.png");

  // "调整K线模式参数": the indicator parameter dialog; each step shows at once.
  QString caption;
  WhenShown(false, [&](QWidget* popup) {
    QAction* adjust = FindAction(qobject_cast<QMenu*>(popup), "调整K线模式参数");
    if (adjust && adjust->isEnabled()) {
      WhenShown(true, [&](QWidget* dialog) {
        caption = dialog->windowTitle();
        if (auto* box = dialog->findChild<QDoubleSpinBox*>()) {
          // Two Up presses on the first spin box raise N by two steps, from 1 to 3. The later
          // wicks(3, red) checks the result pixel by pixel.
          for (int i = 0; i < 2; ++i) {
            QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
            static_cast<QObject&>(*box).event(&up);
          }
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      });
      adjust->trigger();
    }
    popup->close();
  });
  Mouse(w, QEvent::MouseButtonPress, Qt::RightButton, plot);
  Mouse(w, QEvent::MouseButtonRelease, Qt::RightButton, plot);
  EXPECT_EQ(caption, QString("调整指标参数: -- HIGHER"));
  // N = 3 compares against a different bar than N = 1, so the count of matching bars changes.
  EXPECT_NE(wicks(3, red), held);

  // Another pane count rebuilds the panes; the pattern stays with its values.
  QKeyEvent two(QEvent::KeyPress, Qt::Key_2, Qt::AltModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  // Alt+2 sets two panes, which rebuilds them and drops the MACD sub-chart.
  static_cast<QObject&>(w).event(&two);
  ASSERT_EQ(w.paneCount(), 2);
  EXPECT_EQ(w.candlePattern(), pattern);
  wicks(3, red);

  // Click the bars and Delete: "取消K线模式", the candles in their own colours again.
  Mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, plot);
  Mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, plot);
  Press(w, Qt::Key_Delete);
  EXPECT_EQ(w.candlePattern(), nullptr);
  EXPECT_EQ(wicks(0, 0), 0);
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  EXPECT_FALSE(FindAction(menu.get(), "取消K线模式")->isEnabled());
  EXPECT_FALSE(FindAction(menu.get(), "调整K线模式参数")->isEnabled());
  // The saved list loses MACD with its pane; the pattern is not part of it.
  EXPECT_EQ(terminal.app.settings.lastIndi, "K;VOL;");
}

TEST_F(ChartCommandsTest, F5InTheListOpensTheChartAndF2ShowsTheChosenInstrumentInIt) {
  MainWindow main(terminal);
  QuoteListWindow* list = main.OpenQuoteList(true);
  ASSERT_NE(list, nullptr);
  // InstrumentAt counts from 1, so table row 0 is instrument 1, cu2409.
  ASSERT_EQ(list->list().InstrumentAt(1), inst);
  list->table()->selectRow(0);
  // F5 is the list's own while its table has the focus, and opens the row's chart.
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_F5, Qt::NoModifier, 0, 0, 0, QString(), false, 1,
                     keyboard.get());
  // The filter accepts the shortcut override, so F5 reaches the list and not a window-level
  // shortcut.
  EXPECT_TRUE(static_cast<QObject&>(*list).eventFilter(list->table(), &override));
  QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
  EXPECT_TRUE(static_cast<QObject&>(*list).eventFilter(list->table(), &f5));
  ASSERT_NE(main.mdiArea()->activeSubWindow(), nullptr);
  auto* chart = qobject_cast<ChartWindow*>(main.mdiArea()->activeSubWindow()->widget());
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(&chart->instrument(), inst);

  // "选择品种(&S)" (F2) with the chart active: the chart shows the chosen instrument.
  QAction* choose = nullptr;
  // If several actions use F2, the last one found is used.
  for (QAction* a : main.findChildren<QAction*>())
    if (a->shortcut() == QKeySequence(Qt::Key_F2)) choose = a;
  ASSERT_NE(choose, nullptr);
  // The dialog handler is set up before the action runs, because the picker dialog blocks. The
  // filter narrows the picker to the given code before OK is clicked.
  auto pick = [&](const char* code) {
    WhenShown(true, [code](QWidget* dialog) {
      if (auto* picker = qobject_cast<InstrumentPicker*>(dialog)) picker->SetFilter(-1, code);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    choose->trigger();
  };
  pick("al2409");
  // With the chart active, the chart switches instrument in place and the list's selection stays
  // put.
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), chart);
  EXPECT_EQ(&chart->instrument(), other);
  EXPECT_EQ(chart->windowTitle(), QString("沪铝 日线"));
  EXPECT_EQ(chart->view().series().bars[0].close, 50.0f);  // its own day bars
  EXPECT_EQ(list->table()->currentIndex().row(), 0);      // the list stays where it was

  // With the list active the list goes to the instrument, as before.
  main.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
  ASSERT_EQ(main.mdiArea()->activeSubWindow()->widget(), list);
  pick("al2409");
  // With the list active, the list's current row moves to al2409 and the chart keeps what it
  // showed.
  EXPECT_EQ(list->list().InstrumentAt(list->table()->currentIndex().row() + 1), other);
  EXPECT_EQ(&chart->instrument(), other);
}


TEST_F(ChartCommandsTest, PageDownWalksTheQuoteListAndEscReturnsToIt) {
  MainWindow main(terminal);
  QuoteListWindow* list = main.OpenQuoteList(true);
  ASSERT_NE(list, nullptr);
  const std::vector<InstrumentInfo*> rows = list->list().instruments();
  ASSERT_GE(rows.size(), 2u);
  ChartWindow* chart = main.OpenChart(rows[0]);
  ASSERT_NE(chart, nullptr);
  // PageDown and PageUp step through the quote list's rows in order, starting from the chart's
  // instrument.
  Press(*chart, Qt::Key_PageDown);
  EXPECT_EQ(&chart->instrument(), rows[1]);
  Press(*chart, Qt::Key_PageUp);
  Press(*chart, Qt::Key_PageUp);
  // From rows[1], two PageUp presses reach rows[0] and then wrap to the last row.
  EXPECT_EQ(&chart->instrument(), rows.back());  // wrapped
  EXPECT_EQ(chart->windowTitle(), U(rows.back()->Name()) + " 日线");
  // Esc: the cursor first, then the quote list.
  Press(*chart, Qt::Key_Left);
  ASSERT_TRUE(ChartWindow::crossCursorShown());
  // The first Esc only hides the cross cursor and leaves the chart active; the second makes the
  // quote list the active window.
  Press(*chart, Qt::Key_Escape);
  EXPECT_FALSE(ChartWindow::crossCursorShown());
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), chart);
  Press(*chart, Qt::Key_Escape);
  EXPECT_EQ(main.mdiArea()->activeSubWindow()->widget(), list);
}

}  // namespace
}  // namespace hx
