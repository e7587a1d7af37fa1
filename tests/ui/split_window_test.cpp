// The split window through the real main window: one at most, panes split
// by ratio and direction, deleted and zoomed with their views kept, views
// switched by the panes' keys, the active pane framed in red.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QTableView>

#include <string>
#include <vector>

#include "app/startup.h"
#include "base/gbk.h"
#include "frame_fixture.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"
#include "ui/split_window.h"

namespace hx {
namespace {

using test::Command;
using test::Key;
using test::Shape;

// Drives the split window through a real MainWindow. The fixture's Open sizes and shows the frame,
// records its messages and creates the split window with the new-split command. Tests then use
// menu commands, SplitPane, SetPaneKind, DeletePane or key and mouse events sent straight to
// widgets. QApplication::sendEvent handles each event synchronously, and processEvents runs after
// commands so layouts settle before sizes are read. Press sends a single key press with no
// modifiers and no release.
void Press(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class SplitWindowTest : public test::FrameFixture {
 protected:
  // Returns the frame's split window after the command, or null if none was made. The 1000x700
  // frame gives pixel shares room to be measured.
  SplitWindow* Open(MainWindow& w) {
    w.resize(1000, 700);
    w.show();
    // Keeps the text of each message so tests can expect none.
    w.messageHook = [this](const QString&, const QString& text) { messages.push_back(text.toStdString()); };
    Command(w, "新建分割窗口(&S)")->trigger();
    QApplication::processEvents();
    return w.splitWindow();
  }

  // Looks up an instrument by code in the terminal's store. Tests compare these pointers with the
  // panes' documents.
  InstrumentInfo* Find(const char* code) { return terminal.app.store->FindByCode(code); }

  std::vector<std::string> messages;
};

// Counts subwindows whose widget is a SplitWindow, to show that asking again makes no second one.
int SplitCount(MainWindow& w) {
  int n = 0;
  for (QMdiSubWindow* sub : w.mdiArea()->subWindowList())
    if (qobject_cast<SplitWindow*>(sub->widget())) ++n;
  return n;
}

TEST_F(SplitWindowTest, OneSplitWindowMaximisedWithItsCommands) {
  MainWindow w(terminal);
  // Before any split window exists, the split commands are disabled.
  EXPECT_FALSE(Command(w, "水平分割(&H)")->isEnabled());
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  EXPECT_EQ(SplitCount(w), 1);
  QMdiSubWindow* sub = w.mdiArea()->activeSubWindow();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->widget(), split);
  // The split window opens maximised and becomes the active subwindow.
  EXPECT_TRUE(sub->isMaximized());
  for (const char* c : {"水平分割(&H)", "垂直分割(&V)", "删除窗格(&C)", "窗格缩放(&Z)"}) {
    ASSERT_TRUE(Command(w, c)) << c;
    EXPECT_TRUE(Command(w, c)->isEnabled()) << c;
  }
  EXPECT_EQ(Command(w, "水平分割(&H)")->shortcut(), QKeySequence("Ctrl+H"));
  EXPECT_EQ(Command(w, "窗格缩放(&Z)")->shortcut(), QKeySequence("Ctrl+Z"));

  // Minimised, then asked for again: the same one, restored and in front.
  QuoteListWindow* list = w.OpenQuoteList(true);
  // Minimising it and activating the quote list leaves no active split window, so its commands
  // turn off.
  sub->showMinimized();
  for (QMdiSubWindow* other : w.mdiArea()->subWindowList())
    if (other->widget() == list) w.mdiArea()->setActiveSubWindow(other);
  QApplication::processEvents();
  EXPECT_FALSE(Command(w, "水平分割(&H)")->isEnabled());
  Command(w, "新建分割窗口(&S)")->trigger();
  QApplication::processEvents();
  // The new-split command brings back the existing window, restored and active, instead of making
  // another.
  EXPECT_EQ(SplitCount(w), 1);
  EXPECT_EQ(w.splitWindow(), split);
  EXPECT_FALSE(sub->isMinimized());
  EXPECT_EQ(w.mdiArea()->activeSubWindow(), sub);
}

TEST_F(SplitWindowTest, SplitCommandsDivideTheActivePane) {
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  SplitPaneWidget* first = split->activePane();
  // Direction 1 places the panes side by side, so the splitter's orientation is horizontal.
  Command(w, "垂直分割(&V)")->trigger();
  QApplication::processEvents();
  // The first child keeps the pane; the new second one is active.
  EXPECT_EQ(Shape(*split, split->root()), "(1 0 0*)");
  EXPECT_EQ(split->root()->first->pane, first);
  EXPECT_EQ(split->root()->splitter->orientation(), Qt::Horizontal);
  EXPECT_EQ(split->root()->splitter->handleWidth(), 5);
  const QList<int> halves = split->root()->splitter->sizes();
  // A split made by a command halves the pane, within 2 pixels.
  EXPECT_LE(std::abs(halves[0] - halves[1]), 2);

  // The horizontal split divides the active second pane, nesting a direction-0 split with a
  // vertical splitter in the root's second child.
  Command(w, "水平分割(&H)")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(Shape(*split, split->root()), "(1 0 (0 0 0*))");
  EXPECT_EQ(split->root()->second->splitter->orientation(), Qt::Vertical);

  // TAB: the next pane, round to the first.
  Command(w, "切换窗口(Q)")->trigger();
  // The active pane was the last one, second->second, so the next one wraps round to the first.
  EXPECT_EQ(split->activePane(), first);
  Command(w, "切换窗口(Q)")->trigger();
  EXPECT_EQ(split->activePane(), split->root()->second->first->pane);
}

TEST_F(SplitWindowTest, RatioSetsTheFirstShare) {
  struct Case {
    int direction;
    float ratio;
    double share;
  } cases[] = {{1, 0.3f, 0.3}, {0, 0.3f, 0.3}, {1, 0.75f, 0.75}, {1, 1.5f, 0.5}, {1, 0.0f, 0.5}, {0, -2.0f, 0.5}, {1, 1.0f, 0.5}};
  // Valid ratios give the first child that share along the split's direction. A ratio of 1.5, 0,
  // -2 or exactly 1 gives an even split.
  for (const Case& c : cases) {
    MainWindow w(terminal);
    SplitWindow* split = Open(w);
    ASSERT_TRUE(split);
    split->SplitPane(split->root(), c.direction, c.ratio);
    QApplication::processEvents();
    const QList<int> sizes = split->root()->splitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // The first child's share of the two sizes, e.g. sizes 297 and 693 give 297 / 990 = 0.3.
    const double share = double(sizes[0]) / (sizes[0] + sizes[1]);
    EXPECT_NEAR(share, c.share, 0.02) << c.direction << " " << c.ratio;
    const QWidget* pane = split->root()->first->pane;
    // Direction 1 divides the width and 0 the height. The pane must reach share × extent within 3%
    // of the extent, e.g. 0.3 of 980 is 294, within 29.4.
    const int extent = c.direction == 1 ? split->width() : split->height();
    EXPECT_NEAR(c.direction == 1 ? pane->width() : pane->height(), c.share * extent, 0.03 * extent) << c.ratio;
  }
}

TEST_F(SplitWindowTest, PaneViewsFollowTheirKeys) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  SplitPaneWidget* pane = split->activePane();
  // An empty pane says so until a view is chosen.
  auto* empty = qobject_cast<QLabel*>(pane->currentView());
  ASSERT_TRUE(empty);
  // The placeholder label shows PaneViewText(kPaneEmpty).
  EXPECT_EQ(empty->text(), PaneViewText(kPaneEmpty));

  split->SetPaneKind(pane, kPaneQuoteList);
  auto* list = qobject_cast<QuoteListWindow*>(pane->currentView());
  ASSERT_TRUE(list);
  // A pane without instrument takes the store's first.
  EXPECT_EQ(pane->doc().instrument, terminal.app.store->instruments.front().get());
  int row = -1;
  // Table rows count from 0 while InstrumentAt counts from 1, hence r + 1.
  for (int r = 0; r < list->tableModel()->rowCount(); ++r)
    if (list->list().InstrumentAt(r + 1) == Find("al2409")) row = r;
  ASSERT_GE(row, 0);
  list->table()->setCurrentIndex(list->tableModel()->index(row, 0));
  // Return on the list's table opens the row's chart in the same pane.
  Press(list->table(), Qt::Key_Return);
  QApplication::processEvents();
  // Enter: the row's chart in the same pane, no new window.
  auto* chart = qobject_cast<ChartWindow*>(pane->currentView());
  ASSERT_TRUE(chart);
  EXPECT_EQ(&chart->instrument(), Find("al2409"));
  EXPECT_EQ(pane->doc().instrument, Find("al2409"));
  // The list is only hidden, so the pane can go back to it later.
  EXPECT_TRUE(list->isHidden());
  EXPECT_EQ(w.mdiArea()->subWindowList().size(), 1);

  // Esc: back to the same quote list, on the chart's instrument.
  chart->SetInstrument(*Find("m2409"));
  Press(chart, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(pane->currentView(), list);
  EXPECT_EQ(pane->doc().instrument, Find("m2409"));
  EXPECT_EQ(list->list().InstrumentAt(list->table()->currentIndex().row() + 1), Find("m2409"));
  EXPECT_TRUE(chart->isHidden());
  // The pane still holds the chart under its kind, which is why the double-click below shows the
  // same chart again.
  EXPECT_EQ(pane->view(kPaneChart), chart);

  // A double-click on a row: the chart made before, now on that row's instrument.
  list->GoTo(Find("cu2409"));
  int cuRow = -1;
  for (int r = 0; r < list->tableModel()->rowCount(); ++r)
    if (list->list().InstrumentAt(r + 1) == Find("cu2409")) cuRow = r;
  ASSERT_GE(cuRow, 0);
  const QPoint at = list->table()->visualRect(list->tableModel()->index(cuRow, 0)).center();
  QWidget* viewport = list->table()->viewport();
  // Press, release and double-click on the row's centre, in viewport coordinates. The release
  // carries no held buttons.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  }
  QApplication::processEvents();
  EXPECT_EQ(pane->currentView(), chart);
  EXPECT_EQ(&chart->instrument(), Find("cu2409"));
  Press(chart, Qt::Key_Escape);

  // The views still to come are panes that say what they are.
  split->SetPaneKind(pane, kPaneTickList);
  auto* ticks = qobject_cast<QLabel*>(pane->currentView());
  ASSERT_TRUE(ticks);
  // Kinds without a view yet get a label naming them.
  EXPECT_EQ(ticks->text(), "成交明细 (尚未提供)");
}

TEST_F(SplitWindowTest, KeysOfThePaneViewsSwitchTheirKind) {
  ASSERT_TRUE(formulasLoaded);
  struct Case {
    uint16_t from;
    int key;
    uint16_t to;
    const char* instrument;  // the pane's instrument after the key
  } cases[] = {
      {kPaneChart, Qt::Key_F4, kPaneTickList, "m2409"},      {kPaneChart, Qt::Key_F10, kPaneInfoText, "m2409"},
      {kPaneQuoteList, Qt::Key_F4, kPaneTickList, "al2409"}, {kPaneQuoteList, Qt::Key_F10, kPaneInfoText, "al2409"},
      {kPaneTickList, Qt::Key_Escape, kPaneQuoteList, "cu2409"}, {kPaneTickList, Qt::Key_F5, kPaneChart, "cu2409"},
      {kPaneTickList, Qt::Key_F10, kPaneInfoText, "cu2409"}, {kPaneInfoText, Qt::Key_Escape, kPaneQuoteList, "cu2409"},
      {kPaneNewsText, Qt::Key_Escape, kPaneNewsTitles, "cu2409"}, {kPaneNewsText, Qt::Key_Return, kPaneNewsTitles, "cu2409"},
  };
  // Each case gets a fresh window. A chart is put on m2409 and a quote list on a current row of
  // al2409 before the key. Kinds with neither stay on cu2409, the store's first, so the expected
  // code shows what the switch carried over.
  for (const Case& c : cases) {
    MainWindow w(terminal);
    SplitWindow* split = Open(w);
    ASSERT_TRUE(split);
    SplitPaneWidget* pane = split->activePane();
    split->SetPaneKind(pane, c.from);
    // Keys go to the pane itself unless its view is a chart or a quote list. Those receive the key
    // on the chart or on the list's table.
    QWidget* target = pane;
    if (auto* chart = qobject_cast<ChartWindow*>(pane->currentView())) {
      chart->SetInstrument(*Find("m2409"));
      target = chart;
    } else if (auto* list = qobject_cast<QuoteListWindow*>(pane->currentView())) {
      for (int r = 0; r < list->tableModel()->rowCount(); ++r)
        if (list->list().InstrumentAt(r + 1) == Find("al2409")) list->table()->setCurrentIndex(list->tableModel()->index(r, 0));
      target = list->table();
    }
    Press(target, c.key);
    QApplication::processEvents();
    EXPECT_EQ(pane->kind(), c.to) << c.from << " key " << c.key;
    ASSERT_TRUE(pane->doc().instrument);
    EXPECT_EQ(std::string(pane->doc().instrument->Code()), c.instrument) << c.from << " key " << c.key;
  }
}

TEST_F(SplitWindowTest, NextAndPreviousKinds) {
  struct Case {
    int from, asked, to;
  } cases[] = {{1, -1, 2}, {2, -1, 3}, {3, -1, 1}, {2, 9, 3}, {1, -2, 3}, {2, -2, 1}, {3, -2, 2}, {6, 6, 6}};
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  SplitPaneWidget* pane = split->activePane();
  // Kinds 1 to 3 form a ring: -1 asks for the next and -2 for the previous, e.g. -1 from 3 gives
  // 1. Asking 9 from 2 gives 3, and asking 6 from 6 leaves 6.
  for (const Case& c : cases) {
    split->SetPaneKind(pane, c.from);
    ASSERT_EQ(pane->kind(), c.from);
    // ASSERT above makes sure each case starts from its own `from` kind, whatever the previous
    // case left.
    split->SetPaneKind(pane, c.asked);
    EXPECT_EQ(pane->kind(), c.to) << c.from << " " << c.asked;
  }
}

TEST_F(SplitWindowTest, ActivePaneHasTheRedFrameAndClicksMoveIt) {
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  split->SplitPane(split->root(), 1, 0.5f);
  QApplication::processEvents();
  SplitPaneWidget* left = split->root()->first->pane;
  SplitPaneWidget* right = split->root()->second->pane;
  // Looks at the pixel column at mid height: x 0 and 2 must be red and x 1 not. A pane filled with
  // plain red therefore does not count as framed.
  auto framed = [](SplitPaneWidget* p) {
    const QImage image = p->grab().toImage();
    return image.pixelColor(0, image.height() / 2) == QColor(255, 0, 0) &&
           image.pixelColor(2, image.height() / 2) == QColor(255, 0, 0) &&
           image.pixelColor(1, image.height() / 2) != QColor(255, 0, 0);
  };
  // After the split, the new right pane is active and framed.
  EXPECT_TRUE(framed(right));
  EXPECT_FALSE(framed(left));
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(left->width() / 2, left->height() / 2),
                    left->mapToGlobal(QPointF(left->width() / 2, left->height() / 2)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The click goes to the view inside the pane, so activation has to follow from a press on the
  // view.
  QApplication::sendEvent(left->currentView(), &click);
  EXPECT_EQ(split->activePane(), left);
  EXPECT_TRUE(framed(left));
  EXPECT_FALSE(framed(right));
}

TEST_F(SplitWindowTest, DeletingTheLowerPaneLeavesTheUpperWithItsView) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  SplitPaneWidget* upper = split->activePane();
  upper->doc().instrument = Find("m2409");
  split->SetPaneKind(upper, kPaneChart);
  ChartWindow* chart = qobject_cast<ChartWindow*>(upper->currentView());
  ASSERT_TRUE(chart);
  // The horizontal split keeps the chart on top as the first child, and the new lower pane becomes
  // active.
  Command(w, "水平分割(&H)")->trigger();
  split->SetPaneKind(split->activePane(), kPaneQuoteList);
  QApplication::processEvents();
  EXPECT_EQ(Shape(*split, split->root()), "(0 2:m2409 1:cu2409*)");

  // Deleting the active lower pane collapses the root into the upper pane. That pane keeps its
  // chart and instrument and fills the window's height.
  Command(w, "删除窗格(&C)")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(Shape(*split, split->root()), "2:m2409*");
  EXPECT_EQ(split->root()->pane, upper);
  EXPECT_EQ(upper->currentView(), chart);
  EXPECT_EQ(&chart->instrument(), Find("m2409"));
  EXPECT_NEAR(upper->height(), split->height(), 2);
  // A single pane stays.
  Command(w, "删除窗格(&C)")->trigger();
  EXPECT_EQ(split->root()->pane, upper);
}

TEST_F(SplitWindowTest, DeletingInsideANestedTreeKeepsTheSiblingsSplits) {
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  split->SetPaneKind(split->activePane(), kPaneReport);
  split->SplitPane(split->root(), 1, 0.5f);             // (1 7 0*)
  split->SetPaneKind(split->activePane(), kPaneInfoText);
  split->SplitPane(split->root()->second.get(), 0, 0.5f);  // (1 7 (0 6 0*))
  split->SetPaneKind(split->activePane(), kPaneTickList);
  split->SplitPane(split->root()->second->second.get(), 1, 0.5f);  // (1 7 (0 6 (1 3 0*)))
  QApplication::processEvents();
  // The pane showing basic information goes: its sibling's split takes its parent's place.
  split->Activate(split->root()->second->first->pane);
  // DeletePane removes the active pane, here the info pane activated just above.
  split->DeletePane();
  QApplication::processEvents();
  // The info pane's sibling split (1 3 0*) takes the parent's place as the root's second child,
  // and its tick list pane becomes active.
  EXPECT_EQ(Shape(*split, split->root()), "(1 7:cu2409 (1 3:cu2409* 0))");
  EXPECT_EQ(split->root()->splitter->count(), 2);
  // The inner splitter is reparented into the root splitter, which holds two widgets again, so the
  // widget tree matches the node tree.
  EXPECT_EQ(split->root()->second->splitter->parentWidget(), split->root()->splitter);
}

TEST_F(SplitWindowTest, ZoomTwiceReturnsTheSameTree) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow w(terminal);
  SplitWindow* split = Open(w);
  ASSERT_TRUE(split);
  split->SetPaneKind(split->activePane(), kPaneQuoteList);
  split->SplitPane(split->root(), 1, 0.3f);
  SplitPaneWidget* zoomed = split->activePane();
  zoomed->doc().instrument = Find("al2409");
  split->SetPaneKind(zoomed, kPaneChart);
  // The chart is the root's second child. Splitting it with direction 0 puts it above a new empty
  // pane, which takes the focus until Activate gives it back.
  split->SplitPane(split->root()->second.get(), 0, 0.5f);
  split->Activate(zoomed);
  QApplication::processEvents();
  const std::string before = Shape(*split, split->root());
  const QList<int> sizesBefore = split->root()->splitter->sizes();
  EXPECT_EQ(before, "(1 1:cu2409 (0 2:al2409* 0))");

  // Zoom makes the active pane the root alone, filling the split window.
  Command(w, "窗格缩放(&Z)")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(Shape(*split, split->root()), "2:al2409*");
  EXPECT_NEAR(zoomed->width(), split->width(), 2);
  EXPECT_NEAR(zoomed->height(), split->height(), 2);
  // Changed while zoomed: the change is kept.
  static_cast<ChartWindow*>(zoomed->currentView())->SetInstrument(*Find("m2409"));
  // Esc turns the zoomed pane into its quote list on m2409. After unzooming, that kind and
  // instrument appear in the pane's place.
  Press(zoomed->currentView(), Qt::Key_Escape);
  QApplication::processEvents();

  Command(w, "窗格缩放(&Z)")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(Shape(*split, split->root()), "(1 1:cu2409 (0 1:m2409* 0))");
  // The root splitter gets back exactly the sizes it had before the zoom.
  EXPECT_EQ(split->root()->splitter->sizes(), sizesBefore);
  EXPECT_LT(zoomed->width(), split->width() * 3 / 4);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace hx
