// "所属板块" from the quote list's menu: the floating window's rows in
// category and block order, its columns and hint, and a double-click that
// shows the block in the frame's current quote list with the instrument
// selected.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTableView>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/owning_blocks_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

QAction* FindAction(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  return nullptr;
}

class OwningBlocksTest : public testing::Test {
 protected:
  OwningBlocksTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", Utf8ToGbk("沪铜"), 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", Utf8ToGbk("沪铝"), 0, 1, 19000, 19000, 0},
                                       {Key(1, 1), "m2409", Utf8ToGbk("豆粕"), 0, 0, 3000, 3000, 0}});
    copper = store.FindByCode("cu2409");
    meal = store.FindByCode("m2409");
    // The user's category: its own block with meal and copper, and "Mine" with copper.
    BlockCategory& user = store.blocks.back();
    user.blocks[0].instruments = {meal, copper};
    Block mine;
    mine.SetName("Mine");
    mine.instruments = {copper};
    user.blocks.push_back(std::move(mine));
    terminal.CreateSession();
  }

  // A double-click on the row as the mouse gives it: press, release, double-click, release.
  void DoubleClick(QTreeWidget* list, int row) {
    const QPointF at = list->visualItemRect(list->topLevelItem(row)).center();
    const QPointF global = list->viewport()->mapToGlobal(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent e(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier, mouse.get());
      QApplication::sendEvent(list->viewport(), &e);
    }
  }

  test::TempDir root;
  Terminal terminal;
  InstrumentInfo* copper = nullptr;
  InstrumentInfo* meal = nullptr;
  // Qt's own devices would outlive the test application.
  std::unique_ptr<QPointingDevice> mouse = std::make_unique<QPointingDevice>(
      "owning blocks test mouse", 9201, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
      QInputDevice::Capability::Position, 1, 3);
};

TEST_F(OwningBlocksTest, MenuOpensTheWindowAndADoubleClickShowsTheBlockInTheCurrentList) {
  MainWindow main(terminal);
  QuoteListWindow* first = main.OpenQuoteList(true);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->list().InstrumentAt(1), copper);
  first->table()->selectRow(0);
  std::unique_ptr<QMenu> menu = first->CreateContextMenu();
  QAction* owning = FindAction(*menu, "所属板块(&B)");
  ASSERT_NE(owning, nullptr);
  ASSERT_TRUE(owning->isEnabled());
  owning->trigger();

  OwningBlocksWindow* window = first->owningBlocksWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QString("所属板块"));
  EXPECT_EQ(window->hint()->text(), QString("双击查看相应板块"));
  QTreeWidget* list = window->list();
  QTreeWidgetItem* header = list->headerItem();
  EXPECT_EQ(header->text(0), QString("品种代码"));
  EXPECT_EQ(header->text(1), QString("品种名称"));
  EXPECT_EQ(header->text(2), QString("所属板块"));
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  // Its market's block, then the user's blocks in their order.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const char* blocks[] = {"上海期货", "自选板块", "Mine"};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(list->topLevelItem(r)->text(0), QString("cu2409"));
    EXPECT_EQ(list->topLevelItem(r)->text(1), QString("沪铜"));
    EXPECT_EQ(list->topLevelItem(r)->text(2), QString::fromUtf8(blocks[r]));
  }
  // A quarter, a quarter and a half of the width.
  // (The layout is applied here: running the event loop would bring in Qt's own devices.)
  window->resize(400, 240);
  window->layout()->activate();
  const int w = list->viewport()->width();
  EXPECT_EQ(list->columnWidth(0), w / 4);
  EXPECT_EQ(list->columnWidth(1), w / 4);
  EXPECT_EQ(list->columnWidth(2), w - 2 * (w / 4));
  if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) window->grab().save(QString(dir) + "/owning_blocks.png");

  // A second list is now the frame's current one: the double-click on "Mine" shows it there.
  QuoteListWindow* second = main.OpenQuoteList(true);
  ASSERT_NE(second, first);
  ASSERT_EQ(main.mdiArea()->currentSubWindow()->widget(), second);
  ASSERT_NE(second->list().block()->name, "Mine");
  DoubleClick(list, 2);
  ASSERT_NE(second->list().block(), nullptr);
  EXPECT_EQ(second->list().block()->name, "Mine");
  EXPECT_EQ(second->list().InstrumentAt(second->table()->currentIndex().row() + 1), copper);
  EXPECT_EQ(first->list().block()->name, Utf8ToGbk("上海期货"));  // the other list stays

  // "自选板块" holds meal first: copper's row is selected, not the first.
  DoubleClick(list, 1);
  EXPECT_EQ(second->list().block()->name, Utf8ToGbk("自选板块"));
  EXPECT_EQ(second->table()->currentIndex().row(), 1);
  EXPECT_EQ(second->list().InstrumentAt(2), copper);
}

}  // namespace
}  // namespace hx
