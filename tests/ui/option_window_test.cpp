// The option window through the real main window: "期权窗口(&M)" with its
// layout and F6, the mirrored option list with one tab per chain, the panel
// following the selected strike, the strategy form's chart, and the window
// in a page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolBar>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabBar>
#include <QTableView>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "frame_fixture.h"
#include "marketdata/realtime.h"
#include "options/option_panel.h"
#include "ui/key_wizard_dialog.h"
#include "ui/option/option_frame.h"

namespace hx {
namespace {

using test::Command;

constexpr int64_t kNow = 1780000000;  // 2026-05-29, before the options' expiry

// Unpacks a value laid out as 0x00BBGGRR with red in the low byte; 0x00FF8000 gives red 0, green
// 128, blue 255, so header colours can be compared with the settings' stored values.
QColor Colorref(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Same packing as test::Key with the kind fixed at 2, the kind every option row of this fixture
// uses; OptionKey(0, 3) is (2 << 16) | 3.
uint32_t OptionKey(uint32_t market, uint32_t serial) { return (market << 24) | (2u << 16) | serial; }

// Each test gets a fresh temporary directory and terminal whose store holds one market, a session,
// and a list of two futures and five options forming a cu607 chain of three strikes and an al608
// chain of one.
class OptionWindowTest : public testing::Test {
 protected:
  // The initializer uses root, which works only because root is declared before terminal and is
  // therefore constructed first.
  OptionWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    // Synthetic keyboard and mouse devices, kept for the whole test, are the source of every key
    // and mouse event sent below.
    keyboard = std::make_unique<QInputDevice>("test keyboard", 9101, QInputDevice::DeviceType::Keyboard);
    mouse = std::make_unique<QPointingDevice>("test mouse", 9102, QInputDevice::DeviceType::Mouse,
                                              QPointingDevice::PointerType::Generic,
                                              QInputDevice::Capability::Position, 1, 3);
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    terminal.CreateSession();
    // The list as the server sends it: futures, then options in both sides.
    store.AddInstrumentsFromServer(
        1, {{test::Key(0, 1), "cu607", Utf8ToGbk("沪铜607"), 0, 0, 0, 0, 0},
            {test::Key(0, 2), "al608", Utf8ToGbk("沪铝608"), 0, 0, 0, 0, 0},
            {OptionKey(0, 3), "cu607C2700", "cu607C2700", 0, 1, 0, 0, 0},
            {OptionKey(0, 4), "cu607C2600", "cu607C2600", 0, 1, 0, 0, 0},
            {OptionKey(0, 5), "cu607P2600", "cu607P2600", 0, 1, 0, 0, 0},
            {OptionKey(0, 6), "cu607P2800", "cu607P2800", 0, 1, 0, 0, 0},
            {OptionKey(0, 7), "al608C1500", "al608C1500", 0, 1, 0, 0, 0}});
  }

  InstrumentInfo* Find(const char* code) { return terminal.app.store->FindByCode(code); }

  // Shows the main window at a fixed size, fires the menu command and processes pending events so
  // the child window exists before the lookup; returns null if the command is missing, otherwise
  // whatever FindOptionWindow finds.
  CChildOptionFrame* Open(MainWindow& w) {
    w.resize(1000, 700);
    w.show();
    QAction* command = Command(w, "期权窗口(&M)");
    if (!command) return nullptr;
    command->trigger();
    QApplication::processEvents();
    return FindOptionWindow(w);
  }

  // Sends a left press then a release at the cell's centre to the viewport, the widget that
  // receives mouse input for a QTableView, so selection runs as for a real click.
  void Click(QTableView* table, int viewRow, int column) {
    const QRect cell = table->visualRect(table->model()->index(viewRow, column));
    const QPointF at = cell.center();
    const QPointF global = table->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                      mouse.get());
    QApplication::sendEvent(table->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier,
                        mouse.get());
    QApplication::sendEvent(table->viewport(), &release);
  }

  static QString Cell(COptionListView& v, int viewRow, int column) {
    return v.table()->model()->data(v.table()->model()->index(viewRow, column)).toString();
  }
  static QString Header(COptionListView& v, int column) {
    return v.table()->model()->headerData(column, Qt::Horizontal).toString();
  }

  test::TempDir root;
  Terminal terminal;
  std::unique_ptr<QInputDevice> keyboard;
  std::unique_ptr<QPointingDevice> mouse;
};

TEST_F(OptionWindowTest, OneWindowFromTheMenuWithItsRowsAndF6) {
  MainWindow w(terminal);
  QAction* command = Command(w, "期权窗口(&M)");
  ASSERT_TRUE(command);
  EXPECT_TRUE(command->isEnabled());
  EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  // Again: the same window, brought forward, restored when minimised.
  QMdiSubWindow* sub = w.mdiArea()->activeSubWindow();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->widget(), window);
  sub->showMinimized();
  // Triggering the command again must not create a second window; the count below confirms a
  // single option subwindow after both the menu and the toolbar button.
  command->trigger();
  EXPECT_EQ(FindOptionWindow(w), window);
  EXPECT_FALSE(sub->isMinimized());
  // The main toolbar's button "期权" (tip "打开期权窗口") does the same.
  auto* bar = w.findChild<QToolBar*>("mainToolbar");
  ASSERT_TRUE(bar);
  QAction* button = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == "期权") button = a;
  ASSERT_TRUE(button);
  EXPECT_EQ(button->toolTip(), "打开期权窗口");
  sub->showMinimized();
  button->trigger();
  EXPECT_FALSE(sub->isMinimized());
  int count = 0;
  for (QMdiSubWindow* s : w.mdiArea()->subWindowList())
    if (qobject_cast<CChildOptionFrame*>(s->widget())) ++count;
  EXPECT_EQ(count, 1);

  struct Case {
    int width, height;
  };
  for (const Case c : {Case{750, 600}, Case{900, 450}}) {
    sub->resize(c.width, c.height);
    QApplication::processEvents();
    const QSize size = window->size();
    ASSERT_LT(size.width(), c.width);  // the window within its frame
    // The upper 8/15 of the window holds the list and the info panel, the list taking 4/5 of the
    // width; a window 700 wide and 450 high gives a 560 by 240 list, a 140 by 240 panel and a 700
    // by 210 form below.
    const int upper = size.height() * 8 / 15;
    ASSERT_TRUE(window->panelToggle()->isChecked());
    const int listWidth = size.width() * 4 / 5;
    EXPECT_EQ(window->listView()->geometry(), QRect(0, 0, listWidth, upper));
    EXPECT_EQ(window->infoView()->geometry(), QRect(listWidth, 0, size.width() - listWidth, upper));
    EXPECT_TRUE(window->infoView()->isVisible());
    EXPECT_EQ(window->formView()->geometry(), QRect(0, upper, size.width(), size.height() - upper));
    // "交易信息(&I)" F6: the list takes the whole width, and back.
    QAction* f6 = window->panelToggle();
    EXPECT_EQ(f6->text(), "交易信息(&I)");
    EXPECT_EQ(f6->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_TRUE(window->actions().contains(f6));
    // Hiding the panel gives the list the whole width at the same height; the second trigger
    // restores it so the next case starts from the split layout.
    f6->trigger();
    EXPECT_FALSE(window->infoView()->isVisible());
    EXPECT_EQ(window->listView()->geometry(), QRect(0, 0, size.width(), upper));
    f6->trigger();
    EXPECT_TRUE(window->infoView()->isVisible());
  }
}

TEST_F(OptionWindowTest, ChainsAsTabsInMirroredColumns) {
  // Field 8 of both sides of the 2600 row is set before the window opens, so the first fill shows
  // different values in row 0.
  Find("cu607C2600")->quote.v[8] = 123.5f;
  Find("cu607P2600")->quote.v[8] = 45.5f;
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  COptionListView& list = *window->listView();
  ASSERT_EQ(list.tabs()->count(), 2);
  EXPECT_EQ(list.tabs()->tabText(0), "沪铜607");
  EXPECT_EQ(list.tabs()->tabText(1), "沪铝608");
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[0]);
  EXPECT_EQ(window->windowTitle(), "沪铜607期权");
  // The default set (0, 8, 9, 10, 21, 24, 15, 18) around the middle.
  const QAbstractItemModel* model = list.table()->model();
  // Eight column ids mirror into seven per side plus the strike column at index 7, giving 15; spec
  // i lands at columns 7 - i and 7 + i, so spec 1 (id 8) is column 6 and spec 7 (id 18) is column
  // 0. The three rows are the strikes 2600, 2700 and 2800.
  ASSERT_EQ(model->columnCount(), 15);
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(Header(list, 7), "←涨看跌→");
  EXPECT_EQ(model->headerData(7, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
            Colorref(terminal.app.settings.Color(kColorHighlightBack)));
  EXPECT_EQ(model->headerData(7, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(),
            Colorref(terminal.app.settings.Color(kColorChartText)));
  // Only the middle header has its own background and foreground roles; column 6 returns an
  // invalid variant and keeps the default header colours.
  EXPECT_FALSE(model->headerData(6, Qt::Horizontal, Qt::BackgroundRole).isValid());
  for (int spec = 1; spec < 8; ++spec) {
    EXPECT_EQ(Header(list, 7 - spec), Header(list, 7 + spec)) << spec;
    EXPECT_EQ(list.table()->columnWidth(7 - spec), 60) << spec;
    EXPECT_EQ(list.table()->columnWidth(7 + spec), 60) << spec;
  }
  EXPECT_EQ(list.table()->columnWidth(7), 90);
  EXPECT_EQ(Header(list, 6), QString::fromUtf8(FieldTitle(8)));
  EXPECT_EQ(Header(list, 0), QString::fromUtf8(FieldTitle(18)));
  // Strike in the middle, the call's last price left of it, the put's right.
  EXPECT_EQ(Cell(list, 0, 7), "2600");
  EXPECT_EQ(Cell(list, 0, 6), QString::fromStdString(FieldValueText(*Find("cu607C2600"), 8)));
  EXPECT_EQ(Cell(list, 0, 8), QString::fromStdString(FieldValueText(*Find("cu607P2600"), 8)));
  EXPECT_NE(Cell(list, 0, 6), Cell(list, 0, 8));
  // 2700 has only a call: empty on the put side.
  EXPECT_EQ(Cell(list, 1, 7), "2700");
  EXPECT_EQ(Cell(list, 1, 8), "");

  // Quotes are asked for the underlying and both sides of the rows shown.
  auto watched = [&](const char* code) {
    const std::vector<uint32_t> keys = terminal.hub->WatchedKeys();
    return std::find(keys.begin(), keys.end(), Find(code)->key) != keys.end();
  };
  // cu607P2800 is watched although row 2 has no call, since each side present in a shown row is
  // asked for on its own.
  for (const char* code : {"cu607", "cu607C2600", "cu607P2600", "cu607C2700", "cu607P2800"})
    EXPECT_TRUE(watched(code)) << code;

  // Another chain by its tab, and around by the keys.
  list.tabs()->setCurrentIndex(1);
  // The rows out of view are no longer followed.
  EXPECT_FALSE(watched("cu607P2800"));
  EXPECT_TRUE(watched("al608C1500"));
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[1]);
  EXPECT_EQ(window->doc().row, 0);
  EXPECT_EQ(window->windowTitle(), "沪铝608期权");
  EXPECT_EQ(model->rowCount(), 1);
  // With two chains, next from chain 1 returns to chain 0 and previous from chain 0 goes to chain
  // 1.
  list.NextChain();
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[0]);
  list.PreviousChain();
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[1]);
}

TEST_F(OptionWindowTest, ColumnsMoveOnBothSidesAndComeFromTheChooser) {
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  COptionListView& list = *window->listView();
  auto ids = [&] {
    std::vector<int> out;
    for (const ColumnSpec& c : list.list().columns()) out.push_back(c.id);
    return out;
  };
  // A drag of the call's "最新" (spec 1) two columns outwards moves spec 1 to 3.
  QHeaderView* header = list.table()->horizontalHeader();
  // Column 6 is spec 1 on the call side and visual position 4 is spec 3, so id 8 moves from
  // position 1 to 3 in the spec list and the put side mirrors it, putting the same title at
  // columns 4 and 10.
  header->moveSection(6, 4);
  EXPECT_EQ(ids(), (std::vector<int>{0, 9, 10, 8, 21, 24, 15, 18}));
  EXPECT_EQ(Header(list, 4), Header(list, 10));
  EXPECT_EQ(Header(list, 4), QString::fromUtf8(FieldTitle(8)));
  // Logical column 4 still sits at visual position 4, so the header's own reordering is undone and
  // the model's columns carry the new order.
  EXPECT_EQ(header->visualIndex(4), 4);  // the grid keeps its own order
  // The middle stays where it is.
  header->moveSection(7, 2);
  EXPECT_EQ(ids(), (std::vector<int>{0, 9, 10, 8, 21, 24, 15, 18}));
  EXPECT_EQ(Header(list, 7), "←涨看跌→");

  // "定制表头(&T)": the chosen set becomes the view's and "OptionFields".
  int saved = 0;
  list.saveSettingsHook = [&] { ++saved; };
  // The hook replaces the dialog, editing the list in place and returning true as an accepted
  // choice.
  list.columnChooserHook = [](std::vector<ColumnSpec>& columns) {
    columns = {{0, 90}, {8, 70}, {13, 55}};
    return true;
  };
  list.ChooseColumns();
  EXPECT_EQ(ids(), (std::vector<int>{0, 8, 13}));
  // Three ids give two columns per side plus the middle, 5 in all; column 0 is spec 2 (id 13,
  // width 55) and column 3 is spec 1 on the put side (id 8, width 70).
  EXPECT_EQ(list.table()->model()->columnCount(), 5);
  EXPECT_EQ(list.table()->columnWidth(0), 55);
  EXPECT_EQ(list.table()->columnWidth(3), 70);
  ASSERT_EQ(terminal.app.settings.optionFields.size(), 3u);
  EXPECT_EQ(terminal.app.settings.optionFields[2].id, 13);
  // The save hook counts writes; exactly one follows the accepted choice.
  EXPECT_EQ(saved, 1);
}

TEST_F(OptionWindowTest, TypingAnUnderlyingCodeShowsItsChain) {
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  COptionListView& list = *window->listView();
  ASSERT_EQ(window->doc().chain, &terminal.options.optionChains[0]);
  // The wizard opened by the key gets the rest of the code and Enter.
  terminal.keyWizardHook = [this](KeyWizardDialog& wizard) {
    wizard.edit()->setText("al608");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, 0, 0, QString(), false, 1, keyboard.get());
    static_cast<QObject&>(wizard).eventFilter(wizard.edit(), &enter);
  };
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, 0, 0, "a", false, 1, keyboard.get());
  // A printable key on the table is caught by the list's event filter, which opens the key wizard;
  // once the wizard accepts al608, the list switches to that chain and its tab.
  static_cast<QObject&>(list).eventFilter(list.table(), &a);
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[1]);
  EXPECT_EQ(list.tabs()->currentIndex(), 1);
}

TEST_F(OptionWindowTest, PushedQuotesFlashTheirSideUntilTheTimerEndsThem) {
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  COptionListView& list = *window->listView();
  InstrumentInfo* put = Find("cu607P2600");
  put->quote.v[8] = 50;
  list.QuoteArrived(*put, kMsgQuoteUpdate);
  const std::vector<RowState>& states = list.list().rowStates();
  // Row states are kept two per strike row, call then put, so three rows give six and row r's put
  // is at 2r + 1.
  ASSERT_EQ(states.size(), 6u);
  EXPECT_EQ(states[1].flash[8], 2);  // row 0's put
  EXPECT_EQ(states[0].flash[8], 0);  // its call
  // Each tick lowers the flash count by one, so the highlight set at 2 ends after two ticks.
  list.FlashTick();
  EXPECT_EQ(states[1].flash[8], 1);
  list.FlashTick();
  EXPECT_EQ(states[1].flash[8], 0);
}

TEST_F(OptionWindowTest, SelectingAStrikeRowPricesItInThePanel) {
  // The underlying at 2650 and the 2700 call at 40 give the panel both a spot and a market price;
  // option setting 36 is set to 5, the value also passed to PreparePanel below.
  Find("cu607")->quote.v[8] = 2650;
  Find("cu607C2700")->quote.v[8] = 40;
  terminal.app.settings.option.v[36] = 5;
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  // A fixed clock makes the panel's time to expiry match the reference computed with kNow.
  window->infoView()->clock = [] { return kNow; };
  COptionListView& list = *window->listView();
  // Column 5 is on the call side of row 1, the 2700 strike; the click selects that strike for the
  // panel.
  Click(list.table(), 1, 5);
  EXPECT_EQ(window->doc().row, 1);
  const OptionPanelState& shown = window->infoView()->state();
  ASSERT_EQ(shown.row, 1);
  // The core's values for the same row.
  OptionPanelState expected;
  ASSERT_TRUE(SelectPanelRow(expected, &terminal.options.optionChains[0], 1));
  PreparePanel(expected, kNow, terminal.app.settings.option[35], 5);
  ComputeOptionPanel(expected);
  ASSERT_GT(expected.call.price, 0);
  EXPECT_EQ(shown.S, 2650);
  EXPECT_EQ(shown.K, 2700);
  EXPECT_EQ(shown.T, expected.T);
  EXPECT_EQ(shown.call.price, expected.call.price);
  EXPECT_EQ(shown.call.delta, expected.call.delta);
  EXPECT_EQ(shown.gamma, expected.gamma);
  EXPECT_EQ(shown.call.ivPct, expected.call.ivPct);
  EXPECT_EQ(shown.put.price, expected.put.price);
  // A quote of the underlying reprices.
  Find("cu607")->quote.v[8] = 2750;
  // DataArrived re-reads the underlying's quote; a higher spot of 2750 must raise the call's
  // price.
  window->infoView()->DataArrived(kMsgQuoteUpdate);
  EXPECT_EQ(window->infoView()->state().S, 2750);
  EXPECT_GT(window->infoView()->state().call.price, expected.call.price);
  const QImage image = window->grab().toImage();
  EXPECT_FALSE(image.isNull());
}

TEST_F(OptionWindowTest, ABoughtCallShowsItsBreakEvenOnTheChart) {
  Find("cu607C2600")->quote.v[15] = 50;  // the ask a buyer pays
  MainWindow w(terminal);
  CChildOptionFrame* window = Open(w);
  ASSERT_TRUE(window);
  COptionFormView& form = *window->formView();
  {
    // Before a combination is chosen the axes stand on the empty plot.
    CSimuWnd& chart = *form.simulation();
    const QRect plot = chart.PlotRect();
    const QImage empty = chart.grab().toImage();
    // The zero line runs across the middle of the plot: black on it, grey ten pixels below.
    const int zeroY = plot.top() + plot.height() / 2;
    EXPECT_EQ(empty.pixelColor(plot.left() + 20, zeroY), QColor(0, 0, 0));
    EXPECT_EQ(empty.pixelColor(plot.left() + 20, zeroY + 10), QColor(196, 196, 196));
  }
  EXPECT_EQ(form.outlook()->currentText(), "牛市");
  ASSERT_GT(form.strategy()->count(), 0);
  EXPECT_EQ(form.strategy()->currentText(), "买入看涨期权");
  // Every call of the chain, and with "过滤" only the one with an ask.
  ASSERT_EQ(form.combinations()->topLevelItemCount(), 2);
  form.filter()->setChecked(true);
  ASSERT_EQ(form.combinations()->topLevelItemCount(), 1);
  EXPECT_EQ(form.combinations()->topLevelItem(0)->text(0), "买入看涨期权cu607C2600");
  form.combinations()->setCurrentItem(form.combinations()->topLevelItem(0));
  const Simulation& sim = form.simulation()->simulation();
  // Buying the 2600 call at an ask of 50 breaks even at 2600 + 50 = 2650; the price axis spans
  // 2500 to 2700.
  EXPECT_EQ(sim.breakEvens(), std::vector<double>{2650});
  EXPECT_EQ(sim.lowest(), 2500);
  EXPECT_EQ(sim.highest(), 2700);
  // The read-out starts at the left end and follows the mouse.
  EXPECT_EQ(sim.readPrice(), 2500);
  CSimuWnd& chart = *form.simulation();
  chart.resize(445, 300);
  const QRect plot = chart.PlotRect();
  ASSERT_EQ(plot.width(), 355);
  // Across a 355-pixel plot, 284 pixels is 0.8 of the way, so 2500 + 0.8 × 200 = 2660, and the
  // payoff there is 2660 − 2650 = 10.
  const QPointF at(plot.left() + 284, plot.center().y());  // four fifths of the way: 2660
  QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                   mouse.get());
  QApplication::sendEvent(&chart, &move);
  EXPECT_EQ(sim.readPrice(), 2660);
  EXPECT_EQ(sim.readResult(), 10);
  // A leg without a price: the premium's error instead of curves.
  form.filter()->setChecked(false);
  ASSERT_EQ(form.combinations()->topLevelItemCount(), 2);
  form.combinations()->setCurrentItem(form.combinations()->topLevelItem(1));
  EXPECT_EQ(sim.error(), "权利金不正确!");
  EXPECT_TRUE(sim.legs().empty());
  // Another outlook offers its own strategies.
  form.outlook()->setCurrentIndex(2);
  EXPECT_EQ(form.strategy()->currentText(), "空头跨式套利");
  const QImage image = form.simulation()->grab().toImage();
  EXPECT_FALSE(image.isNull());
}

TEST_F(OptionWindowTest, APageKeepsTheChainAndTheColumns) {
  const QString path = QString::fromStdString(root / "option.pag");
  const std::vector<ColumnSpec> columns = {{0, 80}, {8, 70}, {13, 50}};
  {
    MainWindow w(terminal);
    CChildOptionFrame* window = Open(w);
    ASSERT_TRUE(window);
    // Chain 1 and a custom column set make the restored window differ from its defaults.
    window->listView()->NextChain();
    ASSERT_TRUE(window->listView()->SetColumns(columns));
    ASSERT_TRUE(w.SavePage(path));
  }
  MainWindow w(terminal);
  w.resize(1000, 700);
  w.show();
  ASSERT_TRUE(w.OpenPage(path));
  CChildOptionFrame* window = FindOptionWindow(w);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->doc().chain, &terminal.options.optionChains[1]);
  const std::vector<ColumnSpec>& shown = window->listView()->list().columns();
  ASSERT_EQ(shown.size(), columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(shown[i].id, columns[i].id);
    EXPECT_EQ(shown[i].width, columns[i].width);
  }
  // Three saved ids again give 5 mirrored model columns.
  EXPECT_EQ(window->listView()->table()->model()->columnCount(), 5);
}

}  // namespace
}  // namespace hx
