// The split window in pages: saved with its pane tree after the items and
// opened again with the same panes, views, instruments, sizes and active pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QTabBar>
#include <QTableView>

#include <string>
#include <vector>

#include "app/page_file.h"
#include "app/startup.h"
#include "base/archive.h"
#include "base/gbk.h"
#include "frame_fixture.h"
#include "qt_app.h"
#include "support/bytes.h"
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

// Checks that a split window survives a page save and load. Each test builds a MainWindow from the
// shared frame fixture and sets up its panes in one of two ways: live, and then saved with the
// save-layout command, or written straight to a file with PageWithTree. The page is then reopened
// with the load command or OpenPage. The result is compared through Shape strings, the decoded
// CLayout, splitter sizes or the panes' current views. Show must come before any command, because
// only then does messageHook record messages into `messages`, which every test expects to stay
// empty.
class SplitPage : public test::FrameFixture {
 protected:
  // The fixed size makes pane widths comparable as shares. Each message passed to messageHook has
  // its text recorded, and the first string argument is ignored.
  void Show(MainWindow& w) {
    w.resize(1000, 700);
    w.show();
    w.messageHook = [this](const QString&, const QString& text) { messages.push_back(text.toStdString()); };
  }

  // Closes every MDI subwindow, then drains the event queue so the closed windows are gone before
  // the next step looks for a split window or loads a page.
  void CloseAll(MainWindow& w) {
    for (QMdiSubWindow* sub : w.mdiArea()->subWindowList()) sub->close();
    QApplication::processEvents();
  }

  // A page of one maximised split window whose tree is `tree`, written from the page layout.
  std::string PageWithTree(const PaneNode& tree) {
    // The page goes out as consecutive 32-bit integers through ArchiveWriter, with the pane tree
    // written last.
    ArchiveWriter out;
    out.I32(-12);
    out.I32(4096);
    out.I32(0);  // reserved
    out.I32(0);  // narrow windows
    // Item count 1, followed by that item's kind, so the page holds the split window and nothing
    // else.
    out.I32(1);
    out.I32(kPageSplit);
    // The split item opens maximised. The other five integers are written as they stand.
    for (int32_t v : {kShowMaximized, 0, 0, 0, 600, 400}) out.I32(v);
    // The tree follows the items, which is where a page saved by the window itself puts it.
    WritePaneTree(out, tree);
    return out.data();
  }

  // Text of every message the window reported since Show.
  std::vector<std::string> messages;
};

// In the Shape strings below, the direction comes first, then the two children, each leaf written
// as kind:instrument with * on the active pane.
TEST_F(SplitPage, ChartBesideQuoteListReopensAtItsShares) {
  ASSERT_TRUE(formulasLoaded);
  MainWindow w(terminal);
  Show(w);
  w.OpenQuoteList(true);
  SplitWindow* split = w.OpenSplitWindow();
  ASSERT_TRUE(split);
  SplitPaneWidget* left = split->activePane();
  // The document is filled before the kind is set, so the chart that SetPaneKind makes opens on
  // al2409 at period 5 instead of the store's first instrument.
  left->doc().instrument = terminal.app.store->FindByCode("al2409");
  left->doc().period = 5;
  split->SetPaneKind(left, kPaneChart);
  // Direction 1 with ratio 0.3: the first child keeps the chart and gets 30% of the width, and the
  // new second pane becomes active.
  split->SplitPane(split->root(), 1, 0.3f);
  split->SetPaneKind(split->activePane(), kPaneQuoteList);
  // The split left the new pane active. Activating the chart again puts the * on the first child
  // and makes it the pane saved as active.
  split->Activate(left);
  QApplication::processEvents();
  ASSERT_EQ(Shape(*split, split->root()), "(1 2:al2409* 1:cu2409)");

  const QString path = QString::fromStdString(root / "User/split.pag");
  // Both the save and the load command take their path from this hook, so both reach the same
  // file.
  w.pageFileHook = [&](bool) { return path; };
  Command(w, "保存布局(&A)")->trigger();
  const std::string saved = test::ReadFile(path.toStdString());
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(saved, page, error)) << error;
  // Two items: the quote list window opened first, and the split window second, which carries the
  // tree.
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[1].kind, kPageSplit);
  ASSERT_TRUE(page.paneTree);
  EXPECT_NEAR(page.paneTree->ratio, 0.3, 0.02);
  // Key(0, 2) is the saved key of al2409, the chart pane's instrument.
  EXPECT_EQ(page.paneTree->first->doc.instrumentKey, Key(0, 2));
  EXPECT_EQ(page.paneTree->first->doc.item.period, 5);

  CloseAll(w);
  // With no split window left, the one found after loading must have been built from the file.
  EXPECT_EQ(w.splitWindow(), nullptr);
  Command(w, "调入布局(&D)")->trigger();
  QApplication::processEvents();
  // The streamed messages.front() is only evaluated when the expectation fails, that is, when
  // there is at least one message.
  EXPECT_TRUE(messages.empty()) << messages.front();
  SplitWindow* again = w.splitWindow();
  ASSERT_TRUE(again);
  EXPECT_EQ(Shape(*again, again->root()), "(1 2:al2409* 1:cu2409)");
  auto* chart = qobject_cast<ChartWindow*>(again->root()->first->pane->currentView());
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->period(), 5);
  // Shares are taken against the two pane widths added together, so the handle between them does
  // not count. Both 0.3 and 0.7 must come back within 0.02.
  const double width = again->root()->first->pane->width() + again->root()->second->pane->width();
  EXPECT_NEAR(again->root()->first->pane->width() / width, 0.3, 0.02);
  EXPECT_NEAR(again->root()->second->pane->width() / width, 0.7, 0.02);
  EXPECT_TRUE(qobject_cast<QuoteListWindow*>(again->root()->second->pane->currentView()));
}

// Each bad ratio (above 1, zero, negative) is written to its own page and opened in a fresh
// window. Every one must give an even split, not a failed load.
TEST_F(SplitPage, BadRatiosFromAFileSplitInHalves) {
  for (float ratio : {1.5f, 0.0f, -0.25f}) {
    PaneNode tree;
    tree.leaf = false;
    tree.direction = 0;
    tree.ratio = ratio;
    tree.first = std::make_unique<PaneNode>();
    tree.first->viewKind = kPaneTickList;
    tree.first->doc.instrumentKey = Key(1, 1);
    tree.second = std::make_unique<PaneNode>();
    tree.second->viewKind = kPaneInfoText;
    tree.second->active = true;
    tree.second->doc.instrumentKey = 12345;  // gone: the store's first instrument
    const std::string path = root / "User/halves.pag";
    test::WriteFile(path, PageWithTree(tree));

    MainWindow w(terminal);
    Show(w);
    ASSERT_TRUE(w.OpenPage(QString::fromStdString(path)));
    QApplication::processEvents();
    SplitWindow* split = w.splitWindow();
    ASSERT_TRUE(split);
    // A tick list (3) on m2409 above an active info pane (6). The pane whose key was not found
    // falls back to cu2409 without raising a message.
    EXPECT_EQ(Shape(*split, split->root()), "(0 3:m2409 6:cu2409*)") << ratio;
    const QList<int> sizes = split->root()->splitter->sizes();
    // Within 2 pixels, the same bound the live split tests use for halves.
    EXPECT_LE(std::abs(sizes[0] - sizes[1]), 2) << ratio;
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(SplitPage, PaneDocumentsResolveTheirInstruments) {
  struct Case {
    uint32_t instrumentKey;
    std::vector<uint32_t> pageKeys;
    const char* instrument;
    std::vector<const char*> page;
    const char* block;  // "" keeps the file's block
  } cases[] = {
      // Among the page instruments: the file's block stays; a lost key is skipped.
      {Key(0, 2), {Key(0, 2), 999, Key(1, 1)}, "al2409", {"al2409", "m2409"}, "File block"},
      // Not among them: the block that holds it.
      {Key(1, 1), {Key(0, 2)}, "m2409", {"al2409"}, "大连商品"},
      // Gone: the store's first instrument.
      {777, {}, "cu2409", {}, "上海期货"},
  };
  // Each case writes a single-leaf tree whose file block is "File block" and opens it. The pane's
  // document must then hold the instrument, page list and block the loader resolved.
  for (const Case& c : cases) {
    PaneNode tree;
    tree.viewKind = kPaneTickList;
    tree.active = true;
    tree.doc.instrumentKey = c.instrumentKey;
    tree.doc.pageKeys = c.pageKeys;
    // Block names are kept in GBK, so the comparison converts back with GbkToUtf8.
    tree.doc.item.blockName = Utf8ToGbk("File block");
    const std::string path = root / "User/docs.pag";
    test::WriteFile(path, PageWithTree(tree));
    MainWindow w(terminal);
    Show(w);
    ASSERT_TRUE(w.OpenPage(QString::fromStdString(path)));
    SplitWindow* split = w.splitWindow();
    ASSERT_TRUE(split);
    const PaneDocument& doc = split->root()->pane->doc();
    ASSERT_TRUE(doc.instrument);
    EXPECT_EQ(std::string(doc.instrument->Code()), c.instrument);
    // Codes of the resolved page instruments in order. A key that is not found simply leaves no
    // entry, as in the first case.
    std::vector<std::string> page, want(c.page.begin(), c.page.end());
    for (InstrumentInfo* i : doc.pageInstruments) page.push_back(std::string(i->Code()));
    EXPECT_EQ(page, want) << c.instrument;
    EXPECT_EQ(GbkToUtf8(doc.blockName), c.block) << c.instrument;
  }
}

// A quote list in a pane gets an extra tab for its page instruments. The test checks that choosing
// them, switching tabs, saving and reloading all keep them.
TEST_F(SplitPage, PaneQuoteListKeepsItsPageInstruments) {
  MainWindow w(terminal);
  Show(w);
  SplitWindow* split = w.OpenSplitWindow();
  ASSERT_TRUE(split);
  split->SetPaneKind(split->activePane(), kPaneQuoteList);
  auto* list = qobject_cast<QuoteListWindow*>(split->activePane()->currentView());
  ASSERT_TRUE(list);
  // One tab after the categories' for the page instruments.
  const int categories = static_cast<int>(terminal.app.store->blocks.size());
  // One tab per block in the store, then the page tab at index `categories`.
  ASSERT_EQ(list->tabs()->count(), categories + 1);
  EXPECT_EQ(list->tabs()->tabText(categories), "页面品种");

  // F2 in the pane chooses them; the chooser starts from the current ones.
  InstrumentStore& store = *terminal.app.store;
  std::vector<std::vector<InstrumentInfo*>> offered;
  // Stands in for the chooser. It records what it was offered, replaces the choice with al2409 and
  // m2409 in that order, and returns true to accept.
  list->pickerHook = [&](std::vector<InstrumentInfo*>& chosen) {
    offered.push_back(chosen);
    chosen = {store.FindByCode("al2409"), store.FindByCode("m2409")};
    return true;
  };
  Command(w, "选择品种(&S)")->trigger();
  // The command reaches the active pane's list, so the hook runs exactly once.
  ASSERT_EQ(offered.size(), 1u);
  // A new pane has no page instruments yet, so the chooser starts from an empty list.
  EXPECT_TRUE(offered[0].empty());
  EXPECT_TRUE(list->showsPageInstruments());
  EXPECT_EQ(list->tabs()->currentIndex(), categories);
  ASSERT_EQ(list->tableModel()->rowCount(), 2);
  // The pane's document holds the same list the view shows. That list is what the save below
  // writes as pageKeys.
  EXPECT_EQ(split->activePane()->doc().pageInstruments, list->pageInstruments());
  // Another category tab and back again.
  list->tabs()->setCurrentIndex(1);
  EXPECT_FALSE(list->showsPageInstruments());
  list->tabs()->setCurrentIndex(categories);
  ASSERT_TRUE(list->showsPageInstruments());
  // Row 1 is m2409, the second one chosen. The save records it as the pane's instrument, as
  // checked below.
  list->table()->selectRow(1);
  list->table()->setCurrentIndex(list->tableModel()->index(1, 0));

  const QString path = QString::fromStdString(root / "User/pagelist.pag");
  w.pageFileHook = [&](bool) { return path; };
  Command(w, "保存布局(&A)")->trigger();
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(test::ReadFile(path.toStdString()), page, error)) << error;
  ASSERT_TRUE(page.paneTree);
  // Keys are saved in the order chosen: al2409, then m2409.
  EXPECT_EQ(page.paneTree->doc.pageKeys, (std::vector<uint32_t>{Key(0, 2), Key(1, 1)}));
  EXPECT_EQ(page.paneTree->doc.instrumentKey, Key(1, 1));  // the selected row
  EXPECT_EQ(page.paneTree->doc.item.blockName, "");         // no block file holds them

  CloseAll(w);
  Command(w, "调入布局(&D)")->trigger();
  QApplication::processEvents();
  SplitWindow* again = w.splitWindow();
  ASSERT_TRUE(again);
  auto* reopened = qobject_cast<QuoteListWindow*>(again->activePane()->currentView());
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->showsPageInstruments());
  ASSERT_EQ(reopened->tableModel()->rowCount(), 2);
  // The reopened list is on the page tab, with row 1 current again to match the saved instrument
  // key.
  EXPECT_EQ(reopened->table()->currentIndex().row(), 1);
  EXPECT_TRUE(messages.empty());
}

// A chart pane takes its pane count, period and formulas from the page item, not from the frame
// settings. Saving again writes them from the chart.
TEST_F(SplitPage, PaneChartStartsWithThePagesChartValues) {
  ASSERT_TRUE(formulasLoaded);
  PaneNode tree;
  tree.viewKind = kPaneChart;
  tree.active = true;
  tree.doc.instrumentKey = Key(0, 2);
  tree.doc.item.numChart = 2;
  tree.doc.item.period = 5;
  tree.doc.item.lastIndi = "MA;MACD;";
  const std::string path = root / "User/chartpane.pag";
  test::WriteFile(path, PageWithTree(tree));
  RegistrySettings& settings = terminal.app.settings;
  // The frame settings differ from the item on every value, so each expectation shows which source
  // won.
  settings.lastIndi = "MA;VOL;RSI;";
  settings.numChart = 3;
  settings.period = 10;

  MainWindow w(terminal);
  Show(w);
  ASSERT_TRUE(w.OpenPage(QString::fromStdString(path)));
  SplitWindow* split = w.splitWindow();
  ASSERT_TRUE(split);
  auto* chart = qobject_cast<ChartWindow*>(split->activePane()->currentView());
  ASSERT_TRUE(chart);
  // Pane count 2, period 5 and "MA;MACD;" all come from the item.
  EXPECT_EQ(chart->paneCount(), 2);
  EXPECT_EQ(chart->period(), 5);
  EXPECT_EQ(chart->formulaList(), "MA;MACD;");
  // The frame's own chart settings are not the pane's to change.
  EXPECT_EQ(settings.lastIndi, "MA;VOL;RSI;");
  EXPECT_EQ(settings.numChart, 3);
  EXPECT_EQ(settings.period, 10);

  // Saved again: what the chart shows, not what the settings say.
  w.pageFileHook = [&](bool) { return QString::fromStdString(root / "User/again.pag"); };
  Command(w, "保存布局(&A)")->trigger();
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(test::ReadFile(root / "User/again.pag"), page, error)) << error;
  ASSERT_TRUE(page.paneTree);
  // The saved item repeats the chart's own values, not the settings' 3, 10 and "MA;VOL;RSI;".
  EXPECT_EQ(page.paneTree->doc.item.numChart, 2);
  EXPECT_EQ(page.paneTree->doc.item.period, 5);
  EXPECT_EQ(page.paneTree->doc.item.lastIndi, "MA;MACD;");
}

}  // namespace
}  // namespace hx
