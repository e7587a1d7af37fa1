// The keyboard wizard as the user meets it: typing into a quote list or a
// chart opens the dialog, keys move in its list, Enter hands the chosen line
// back and the window acts on it (a chart, a block, a period, an overlay, a
// page). The dialog is driven through the terminal's hook instead of a modal
// loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/key_wizard_dialog.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

class KeyWizardUiTest : public testing::Test {
 protected:
  KeyWizardUiTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    // Our own keyboard: Qt's default one would outlive the test application.
    keyboard = std::make_unique<QInputDevice>("wizard test keyboard", 9301, QInputDevice::DeviceType::Keyboard);
    terminal.app.InitPathsAndSettings();
    terminal.app.settings.period = kPeriodDay;
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2701", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {Key(0, 2), "cu2703", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {Key(0, 3), "al2701", Utf8ToGbk("沪铝"), 0, 0, 100, 100, 0},
                                       {Key(1, 1), "m2701", Utf8ToGbk("豆粕"), 0, 0, 100, 100, 0}});
    terminal.CreateSession();
  }

  QKeyEvent KeyEvent(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return QKeyEvent(QEvent::KeyPress, key, mods, 0, 0, 0, text, false, 1, keyboard.get());
  }
  // A key in the wizard: its own keys first (as its filter on the edit line
  // sees them), else typed into the edit line.
  void WizardKey(KeyWizardDialog& d, int key, const QString& text = {}) {
    QKeyEvent e = KeyEvent(key, text);
    if (!static_cast<QObject&>(d).eventFilter(d.edit(), &e)) static_cast<QObject*>(d.edit())->event(&e);
  }
  void Type(KeyWizardDialog& d, const QString& text) {
    for (QChar c : text) WizardKey(d, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
  }
  // The wizard opened next types `rest` and presses `finalKey`; it records
  // what it was opened with.
  void AnswerWizard(const QString& rest, int finalKey = Qt::Key_Return) {
    terminal.keyWizardHook = [this, rest, finalKey](KeyWizardDialog& d) {
      ++opened;
      openedWith = d.edit()->text();
      openedAt = d.geometry();
      Type(d, rest);
      shown.clear();
      for (int i = 0; i < d.list()->count(); ++i) shown.push_back(d.list()->item(i)->text());
      if (finalKey == Qt::Key_Escape) d.reject();
      else WizardKey(d, finalKey);
    };
  }
  // A key pressed in the quote list's grid, given to the window's filter of
  // the grid's events.
  bool PressInList(QuoteListWindow& w, int key, const QString& text) {
    QKeyEvent e = KeyEvent(key, text);
    return static_cast<QObject&>(w).eventFilter(w.table(), &e);
  }
  void PressInChart(ChartWindow& w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e = KeyEvent(key, text, mods);
    static_cast<QObject&>(w).event(&e);
  }
  InstrumentInfo* Find(const char* code) { return terminal.app.store->FindByCode(code); }

  test::TempDir root;
  Terminal terminal;
  std::unique_ptr<QInputDevice> keyboard;
  int opened = 0;
  QString openedWith;
  QRect openedAt;
  std::vector<QString> shown;
};

TEST_F(KeyWizardUiTest, DialogNarrowsMovesAndReturnsTheSelectedLine) {
  WizardSources sources;
  sources.store = terminal.app.store.get();
  KeyWizardDialog d(QChar('c'), kWizardQuoteListFlags, sources);
  EXPECT_EQ(d.windowTitle(), QString("键盘精灵"));
  EXPECT_EQ(d.edit()->text(), QString("c"));
  EXPECT_EQ(d.edit()->maxLength(), 20);
  ASSERT_EQ(d.list()->count(), 2);
  EXPECT_EQ(d.list()->item(0)->text(), QString("cu2701\t沪铜"));
  EXPECT_EQ(d.list()->item(0)->foreground().color(), QColor(0, 0, 128));
  EXPECT_EQ(d.list()->currentRow(), 0);
  WizardKey(d, Qt::Key_Down);
  EXPECT_EQ(d.list()->currentRow(), 1);
  WizardKey(d, Qt::Key_Down);  // clamped at the last line
  EXPECT_EQ(d.list()->currentRow(), 1);
  WizardKey(d, Qt::Key_Up);
  EXPECT_EQ(d.list()->currentRow(), 0);
  Type(d, "u2703");
  ASSERT_EQ(d.list()->count(), 1);
  EXPECT_EQ(d.selected()->instrument, Find("cu2703"));
  // Deleting back to "c" brings cu2701 back, first and selected.
  for (int i = 0; i < 5; ++i) WizardKey(d, Qt::Key_Backspace);
  EXPECT_EQ(d.edit()->text(), QString("c"));
  ASSERT_EQ(d.list()->count(), 2);
  EXPECT_EQ(d.selected()->instrument, Find("cu2701"));
  WizardKey(d, Qt::Key_Return);
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Shown, the dialog focuses its edit line as by Tab; the next key still adds
// to the first character instead of replacing it.
TEST_F(KeyWizardUiTest, FocusKeepsTheFirstCharacterForTheNextKey) {
  WizardSources sources;
  sources.store = terminal.app.store.get();
  KeyWizardDialog d(QChar('c'), kWizardQuoteListFlags, sources);
  QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
  if (!static_cast<QObject&>(d).eventFilter(d.edit(), &focus)) static_cast<QObject*>(d.edit())->event(&focus);
  Type(d, "u");
  EXPECT_EQ(d.edit()->text(), QString("cu"));
  EXPECT_EQ(d.list()->count(), 2);
}

TEST_F(KeyWizardUiTest, PageKeysMoveByEightAndStopAtTheEnds) {
  // Twenty instruments whose codes start with "x".
  std::vector<ServerInstrumentRecord> records;
  for (uint32_t i = 0; i < 20; ++i)
    records.push_back({Key(1, 10 + i), "x" + std::to_string(100 + i), Utf8ToGbk("沪铜"), 0, 0, 0, 0, 0});
  terminal.app.store->AddInstrumentsFromServer(2, records);
  WizardSources sources;
  sources.store = terminal.app.store.get();
  KeyWizardDialog d(QChar('x'), kWizardInstruments, sources);
  ASSERT_EQ(d.list()->count(), 20);
  WizardKey(d, Qt::Key_PageDown);
  EXPECT_EQ(d.list()->currentRow(), 8);
  WizardKey(d, Qt::Key_PageDown);
  WizardKey(d, Qt::Key_PageDown);
  EXPECT_EQ(d.list()->currentRow(), 19);
  WizardKey(d, Qt::Key_PageUp);
  EXPECT_EQ(d.list()->currentRow(), 11);
  WizardKey(d, Qt::Key_PageUp);
  WizardKey(d, Qt::Key_PageUp);
  EXPECT_EQ(d.list()->currentRow(), 0);
}

TEST(KeyWizardPlacement, BottomRightAtTheAnchorKeptOnTheScreen) {
  const QRect screen(0, 0, 1000, 800);
  const QSize size(260, 280);
  struct Case {
    QPoint anchor;
    QPoint topLeft;
  } cases[] = {
      {{799, 599}, {540, 320}},    // inside: bottom-right corner at the anchor
      {{1200, 599}, {740, 320}},   // past the right edge
      {{799, 900}, {540, 520}},    // below the bottom
      {{100, 100}, {0, 0}},        // near the top-left corner
      {{-50, 2000}, {0, 520}},
  };
  for (const Case& c : cases) {
    const QRect r = KeyWizardPlacement(size, c.anchor, screen);
    EXPECT_EQ(r.topLeft(), c.topLeft) << c.anchor.x() << "," << c.anchor.y();
    EXPECT_EQ(r.size(), size);
    EXPECT_TRUE(screen.contains(r));
  }
}

TEST_F(KeyWizardUiTest, CodeAndEnterInTheQuoteListOpensItsChart) {
  QuoteListWindow w(terminal);
  w.resize(600, 300);
  std::vector<InstrumentInfo*> charts;
  QObject::connect(&w, &QuoteListWindow::openChart, [&](InstrumentInfo* inst, int, bool) { charts.push_back(inst); });
  AnswerWizard("u2703");
  EXPECT_TRUE(PressInList(w, Qt::Key_C, "c"));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(openedWith, QString("c"));
  EXPECT_EQ(shown, std::vector<QString>{"cu2703\t沪铜"});
  // Placed with its bottom-right corner at the list's.
  EXPECT_EQ(openedAt.bottomRight(), w.mapToGlobal(QPoint(w.width() - 1, w.height() - 1)));
  ASSERT_EQ(charts, std::vector<InstrumentInfo*>{Find("cu2703")});
  EXPECT_EQ(w.list().InstrumentAt(w.table()->currentIndex().row() + 1), Find("cu2703"));
  // An instrument of another block: its chart all the same.
  AnswerWizard("2701");
  EXPECT_TRUE(PressInList(w, Qt::Key_M, "m"));
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[1], Find("m2701"));
}

TEST_F(KeyWizardUiTest, QuoteListShowsAChosenBlockAndOpensTheRowForTheCommand) {
  QuoteListWindow w(terminal);
  w.resize(600, 300);
  std::vector<InstrumentInfo*> charts;
  QObject::connect(&w, &QuoteListWindow::openChart, [&](InstrumentInfo* inst, int, bool) { charts.push_back(inst); });
  AnswerWizard("2");
  EXPECT_TRUE(PressInList(w, Qt::Key_Period, "."));
  EXPECT_EQ(shown, std::vector<QString>{".2\t大连商品"});
  ASSERT_NE(w.list().block(), nullptr);
  EXPECT_EQ(w.list().block()->name, Utf8ToGbk("大连商品"));
  // "05": the selected row's chart.
  w.table()->selectRow(0);
  AnswerWizard("5");
  EXPECT_TRUE(PressInList(w, Qt::Key_0, "0"));
  EXPECT_EQ(shown, std::vector<QString>{"05\t图形切换"});
  EXPECT_EQ(charts, std::vector<InstrumentInfo*>{Find("m2701")});
}

TEST_F(KeyWizardUiTest, PunctuationAndEscapeLeaveTheQuoteListAsItWas) {
  QuoteListWindow w(terminal);
  w.resize(600, 300);
  int charts = 0;
  QObject::connect(&w, &QuoteListWindow::openChart, [&] { ++charts; });
  const Block* before = w.list().block();
  AnswerWizard("", Qt::Key_Escape);
  EXPECT_FALSE(PressInList(w, Qt::Key_Comma, ","));
  EXPECT_FALSE(PressInList(w, Qt::Key_Minus, "-"));
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(PressInList(w, Qt::Key_C, "c"));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(charts, 0);
  EXPECT_EQ(w.list().block(), before);
}

TEST_F(KeyWizardUiTest, ChartTakesPeriodsChartTypesAndInstrumentsFromTheWizard) {
  ChartWindow w(terminal, *Find("cu2701"));
  w.resize(640, 400);
  AnswerWizard("0");
  PressInChart(w, Qt::Key_6, "6");
  EXPECT_EQ(openedWith, QString("6"));
  EXPECT_EQ(shown, std::vector<QString>{"60  60分钟"});
  EXPECT_EQ(w.period(), kPeriodMin60);
  AnswerWizard("");
  PressInChart(w, Qt::Key_8, "8");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), QString("8   日线"));
  EXPECT_EQ(w.period(), kPeriodDay);
  AnswerWizard("AR");
  PressInChart(w, Qt::Key_B, "b");
  EXPECT_EQ(shown, std::vector<QString>{"BAR\t美国线"});
  EXPECT_EQ(w.view().mainChartType(), MainChartType::kBar);
  AnswerWizard("2701");
  PressInChart(w, Qt::Key_M, "m");
  EXPECT_EQ(&w.instrument(), Find("m2701"));
  EXPECT_EQ(w.overlayCount(), 0u);
  EXPECT_EQ(opened, 4);
}

TEST_F(KeyWizardUiTest, CtrlWithACodeInAChartAddsAnOverlay) {
  ChartWindow w(terminal, *Find("cu2701"));
  w.resize(640, 400);
  std::vector<QString> asked;
  w.askHook = [&](const QString&, const QString& text) {
    asked.push_back(text);
    return true;
  };
  AnswerWizard("l2701");
  // Ctrl types no text; the key names the letter.
  PressInChart(w, Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);
  EXPECT_EQ(openedWith, QString("a"));
  EXPECT_EQ(&w.instrument(), Find("cu2701"));
  EXPECT_EQ(w.overlayCount(), 1u);
  // As any overlay: the question of the percentage coordinates.
  EXPECT_EQ(asked, std::vector<QString>{"是否将主图坐标设为百分比坐标?"});
}

TEST_F(KeyWizardUiTest, PageEntriesGoToThePageOpeningAndAreOfferedOnlyWithIt) {
  test::WriteFile(terminal.app.paths.userDir + "a1.pag", "");
  QuoteListWindow w(terminal);
  int charts = 0;
  QObject::connect(&w, &QuoteListWindow::openChart, [&] { ++charts; });
  AnswerWizard("1");
  PressInList(w, Qt::Key_A, "a");
  EXPECT_TRUE(shown.empty());  // no page opening: no page offered
  std::vector<QString> pages;
  terminal.openPage = [&](const QString& path) {
    pages.push_back(path);
    return true;
  };
  AnswerWizard("1");
  PressInList(w, Qt::Key_A, "a");
  EXPECT_EQ(shown, std::vector<QString>{"a1.pag"});
  EXPECT_EQ(pages, std::vector<QString>{QString::fromStdString(terminal.app.paths.userDir + "a1.pag")});
  EXPECT_EQ(charts, 0);
  // From a chart too.
  ChartWindow chart(terminal, *Find("cu2701"));
  AnswerWizard("1");
  PressInChart(chart, Qt::Key_A, "a");
  EXPECT_EQ(pages.size(), 2u);
}

// The whole way in the frame: "cu2703" and Enter in its quote list, and the
// frame holds the chart window of cu2703.
TEST_F(KeyWizardUiTest, TypingACodeInTheFramesQuoteListGivesItsChartWindow) {
  MainWindow frame(terminal);
  QuoteListWindow* list = frame.OpenQuoteList(false);
  ASSERT_NE(list, nullptr);
  AnswerWizard("u2703");
  EXPECT_TRUE(PressInList(*list, Qt::Key_C, "c"));
  std::vector<InstrumentInfo*> charts;
  for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
    if (auto* chart = qobject_cast<ChartWindow*>(sub->widget())) charts.push_back(&chart->instrument());
  EXPECT_EQ(charts, std::vector<InstrumentInfo*>{Find("cu2703")});
}

// A page chosen in the frame's quote list opens as a page: its chart comes.
TEST_F(KeyWizardUiTest, APageChosenInTheFramesQuoteListOpensThatPage) {
  const std::string path = terminal.app.paths.userDir + "b1.pag";
  {
    MainWindow frame(terminal);
    frame.OpenQuoteList(false);
    ASSERT_NE(frame.OpenChart(Find("al2701"), kPeriodDay), nullptr);
    ASSERT_TRUE(frame.SavePage(QString::fromStdString(path)));
  }
  EXPECT_FALSE(terminal.openPage) << "the frame's page opening goes with the frame";
  MainWindow frame(terminal);
  QuoteListWindow* list = frame.OpenQuoteList(false);
  ASSERT_NE(list, nullptr);
  AnswerWizard("1");
  PressInList(*list, Qt::Key_B, "b");
  EXPECT_EQ(shown, std::vector<QString>{"b1.pag"});
  std::vector<InstrumentInfo*> charts;
  for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
    if (auto* chart = qobject_cast<ChartWindow*>(sub->widget())) charts.push_back(&chart->instrument());
  EXPECT_EQ(charts, std::vector<InstrumentInfo*>{Find("al2701")});
}

}  // namespace
}  // namespace hx
