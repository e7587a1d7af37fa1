// The frame's bars and arrangement driven through its own menu commands: the
// drawing-tools bar, "层叠", and the "公式管理" page applying formulas to the
// active chart.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <map>
#include <memory>
#include <string>

#include "base/gbk.h"
#include "chart/chart_panes.h"
#include "formula/formula_objects.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"

namespace hx {
namespace {

class MainWindowBarsTest : public testing::Test {
 protected:
  // Members are initialised in declaration order, so root exists before terminal reads its path.
  // The app is set up and the paths and settings initialised before the settings are changed. The
  // formulas are loaded before the window is built.
  MainWindowBarsTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    terminal.app.settings.numChart = 3;
    terminal.app.settings.period = kPeriodDay;
    // The charts' panes come with the shipped formulas.
    EXPECT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
    InstrumentStore& store = *terminal.app.store;
    // The market is added before its instruments, so FindByCode later finds cu2409 and al2409.
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {2, "al2409", Utf8ToGbk("沪铝"), 0, 0, 100, 100, 0}});
    terminal.CreateSession();
    // The window takes the terminal by reference, so it is built only after the session exists.
    window = std::make_unique<MainWindow>(terminal);
    window->setGeometry(0, 0, 1200, 800);
    window->show();
    // Lets the show and the layout take effect before any test reads geometry or visibility.
    QApplication::processEvents();
  }

  // The menu command with this text, as the menu bar offers it.
  QAction* Command(const QString& text) {
    // The first action whose text matches exactly, "&" accelerator included. A miss records a
    // non-fatal failure and yields null.
    for (QAction* a : window->findChildren<QAction*>())
      if (a->text() == text) return a;
    ADD_FAILURE() << "no command " << text.toStdString();
    return nullptr;
  }

  test::TempDir root;
  Terminal terminal;
  // Declared last so it is destroyed first, while the terminal it refers to still exists.
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowBarsTest, DrawingBarOpensInsideTheFrameThreeButtonsARow) {
  QAction* toggle = Command("画线工具(&D)");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
  toggle->trigger();
  QApplication::processEvents();
  auto* bar = window->findChild<QWidget*>("drawingTools");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(bar->windowTitle(), "画线工具");
  const QRect frame = window->frameGeometry();
  const QRect placed = bar->frameGeometry();
  // On failure, prints where the bar was placed.
  EXPECT_TRUE(frame.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                      << placed.height();

  // Nine tools in three rows of three.
  std::map<int, int> perRow;
  for (QToolButton* b : bar->findChildren<QToolButton*>())
    if (b->isVisible()) ++perRow[b->mapTo(bar, QPoint(0, 0)).y()];
  ASSERT_EQ(perRow.size(), 3u);
  for (const auto& [y, count] : perRow) EXPECT_EQ(count, 3) << "row at y " << y;

  // The second trigger hides the bar and unchecks the command.
  toggle->trigger();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(toggle->isChecked());
  // Shown again where it was.
  toggle->trigger();
  // The third trigger must bring the bar back at the same top-left corner as before.
  EXPECT_EQ(bar->frameGeometry().topLeft(), placed.topLeft());
}

TEST_F(MainWindowBarsTest, CascadeKeepsEveryWindowUsable) {
  window->OpenQuoteList(true);
  window->OpenChart(terminal.app.store->FindByCode("cu2409"), kPeriodDay);
  window->OpenChart(terminal.app.store->FindByCode("al2409"), kPeriodDay);
  QApplication::processEvents();
  QMdiArea* mdi = window->mdiArea();
  // The quote list plus the two charts.
  ASSERT_EQ(mdi->subWindowList().size(), 3);
  // Kept to check that cascading leaves the same sub-window active.
  QMdiSubWindow* active = mdi->activeSubWindow();

  Command("层叠(&C)")->trigger();
  QApplication::processEvents();
  const QRect area = mdi->viewport()->rect();
  QSet<int> lefts, tops;
  for (QMdiSubWindow* w : mdi->subWindowList()) {
    SCOPED_TRACE(w->windowTitle().toStdString());
    EXPECT_FALSE(w->isMaximized());
    // Integer arithmetic: with a 900-pixel-wide viewport, each window must be at least 600 wide.
    EXPECT_GE(w->width(), area.width() * 2 / 3);
    EXPECT_GE(w->height(), area.height() * 2 / 3);
    EXPECT_TRUE(area.contains(w->geometry()));
    lefts.insert(w->x());
    tops.insert(w->y());
  }
  // Staggered, so each title bar shows.
  EXPECT_EQ(lefts.size(), 3);
  EXPECT_EQ(tops.size(), 3);
  EXPECT_EQ(mdi->activeSubWindow(), active);
}

TEST_F(MainWindowBarsTest, DoubleClickedFormulaGoesToTheActiveChart) {
  // A shipped indicator drawn over the prices, for the main pane.
  const CFormula* overlay = nullptr;
  const CFormulaType& indicators = terminal.app.formulas.Group(kFormulaIndicator);
  // Stops at the first indicator flagged to overlay the prices. The dynamic_cast skips entries
  // that are not indicators.
  for (size_t i = 0; i < indicators.GetSize() && !overlay; ++i)
    if (const auto* f = dynamic_cast<const CIndicator*>(indicators.Formula(i)); f && f->mainChartOverlay) overlay = f;
  ASSERT_NE(overlay, nullptr);
  const CFormula* kdj = terminal.app.formulas.Find("KDJ", kFormulaIndicator);
  ASSERT_NE(kdj, nullptr);

  ChartWindow* chart = window->OpenChart(terminal.app.store->FindByCode("cu2409"), kPeriodDay);
  ASSERT_NE(chart, nullptr);
  ASSERT_TRUE(chart->hasIndicators());
  ASSERT_GE(chart->paneCount(), 2);
  // Selecting pane 1 makes it the target for KDJ, which does not overlay the prices.
  chart->SelectPane(1);

  // The panel opens on the formula page for a chart.
  Command("板块公式管理(&W)")->trigger();
  QApplication::processEvents();
  QTabWidget* panel = nullptr;
  for (QTabWidget* t : window->findChildren<QTabWidget*>())
    if (t->count() == 2 && t->tabText(1) == "公式管理") panel = t;
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->tabText(panel->currentIndex()), "公式管理");
  auto* tree = qobject_cast<QTreeWidget*>(panel->currentWidget());
  ASSERT_NE(tree, nullptr);

  auto doubleClick = [&](const CFormula* f) {
    // The two trailing spaces keep a name such as "KDJ" from matching a longer name that starts
    // with it. Only items with a parent are tried, so group headings are skipped.
    const QString text = QString::fromStdString(GbkToUtf8(f->name)) + "  ";
    QTreeWidgetItem* item = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it && !item; ++it)
      if ((*it)->parent() && (*it)->text(0).startsWith(text)) item = *it;
    ASSERT_NE(item, nullptr) << f->name;
    // The item is expanded and scrolled into view so visualItemRect gives a real rectangle to
    // click in.
    tree->expandItem(item->parent());
    tree->scrollToItem(item);
    QApplication::processEvents();
    const QPoint at = tree->visualItemRect(item).center();
    QWidget* vp = tree->viewport();
    // Replays the event order of a real double-click. The button state is NoButton on the
    // releases.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, vp->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(vp, &e);
    }
  };
  doubleClick(kdj);
  // KDJ goes to the selected pane 1.
  EXPECT_EQ(chart->panes().OwnFormula(1), kdj);
  doubleClick(overlay);
  // The overlay goes to pane 0 even though pane 1 is selected, and pane 1 keeps KDJ.
  EXPECT_EQ(chart->panes().OwnFormula(0), overlay);
  EXPECT_EQ(chart->panes().OwnFormula(1), kdj);
}

}  // namespace
}  // namespace hx
