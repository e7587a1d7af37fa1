// The frame's own commands: their enabled states, the block tree's rename and
// delete with the open quote lists following, the ticker file, and the
// shutdown question.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTabBar>
#include <QTableView>

#include <string>

#include "base/file_util.h"
#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"

namespace hx {
namespace {

uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", "copper", 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", "alu", 0, 1, 19000, 19000, 0},
                                       {Key(1, 1), "m2409", "meal", 0, 0, 3000, 3000, 0}});
    terminal.CreateSession();
  }

  test::TempDir root;
  Terminal terminal;
};

TEST_F(MainWindowTest, ConnectAndDisconnectFollowTheLoginState) {
  MainWindow w(terminal);
  EXPECT_TRUE(w.connectAction()->isEnabled());
  EXPECT_FALSE(w.disconnectAction()->isEnabled());
  terminal.connection->loggedIn = true;
  w.UpdateCommandStates();
  EXPECT_FALSE(w.connectAction()->isEnabled());
  EXPECT_TRUE(w.disconnectAction()->isEnabled());
  terminal.connection->loggedIn = false;
}

TEST_F(MainWindowTest, BlockTreeRenamesAndDeletesWhileAListShowsTheBlocks) {
  MainWindow w(terminal);
  QuoteListWindow* list = w.OpenQuoteList(true);
  ASSERT_NE(list, nullptr);
  std::vector<BlockCategory>& cats = terminal.app.store->blocks;
  const size_t before = cats.size();
  ASSERT_GE(before, 3u);  // two markets and the user's own category

  EXPECT_TRUE(w.RenameBlockItem(0, -1, "期货一"));
  EXPECT_EQ(GbkToUtf8(cats[0].name), "期货一");
  EXPECT_FALSE(w.RenameBlockItem(0, -1, "   "));  // an empty name is refused
  EXPECT_FALSE(w.RenameBlockItem(99, -1, "x"));

  // The question decides; "No" keeps everything.
  QString asked;
  w.askHook = [&](const QString&, const QString& text) {
    asked = text;
    return false;
  };
  EXPECT_FALSE(w.DeleteBlockItem(0, -1));
  EXPECT_EQ(cats.size(), before);
  EXPECT_EQ(asked, "是否真的要删除“ 期货一”分类及其下所有板块？");

  // "Yes" removes the category the list was showing; the list starts again
  // from the first block of what is left.
  w.askHook = [](const QString&, const QString&) { return true; };
  const std::string secondName = cats[1].name;
  ASSERT_TRUE(w.DeleteBlockItem(0, -1));
  EXPECT_EQ(cats.size(), before - 1);
  ASSERT_NE(list->list().category(), nullptr);
  EXPECT_EQ(list->list().category()->name, secondName);
  EXPECT_EQ(list->tabs()->count(), static_cast<int>(cats.size()));
  EXPECT_EQ(list->list().InstrumentAt(1), terminal.app.store->FindByCode("m2409"));

  // Deleting a category's last block leaves it an empty block of its name.
  ASSERT_TRUE(w.DeleteBlockItem(0, 0));
  ASSERT_EQ(cats[0].blocks.size(), 1u);
  EXPECT_EQ(cats[0].blocks[0].name, cats[0].name);
  EXPECT_TRUE(cats[0].blocks[0].instruments.empty());
}

TEST_F(MainWindowTest, TickerListRoundTripsThroughItsFile) {
  const InstrumentStore& store = *terminal.app.store;
  TickerList list;
  list.instruments = {store.FindByCode("m2409"), store.FindByCode("cu2409")};
  const std::string path = root / "System/ScrollStk.dat";
  ASSERT_TRUE(SaveTickerList(path, list, store));
  TickerList back;
  ASSERT_TRUE(LoadTickerList(store, path, back));
  EXPECT_EQ(back.instruments, list.instruments);
  EXPECT_EQ(back.index, 0u);

  // A cut file keeps the default list.
  std::string bytes;
  ASSERT_EQ(ReadWholeFile(path, bytes), ReadResult::kOk);
  ASSERT_TRUE(WriteFileAtomic(path, bytes.substr(0, bytes.size() - 3)));
  TickerList cut;
  EXPECT_FALSE(LoadTickerList(store, path, cut));
  EXPECT_TRUE(cut.instruments.empty());
}

TEST_F(MainWindowTest, TickerListFromThePickerIsShownFromItsFirstAndKept) {
  MainWindow w(terminal);
  InstrumentStore& store = *terminal.app.store;
  InstrumentInfo* meal = store.FindByCode("m2409");
  w.SetTickerList({meal, store.FindByCode("cu2409")});
  EXPECT_EQ(w.ticker().index, 0u);
  EXPECT_TRUE(w.statusPane(1)->text().contains("meal")) << w.statusPane(1)->text().toStdString();
  TickerList back;
  ASSERT_TRUE(LoadTickerList(store, root / "System/ScrollStk.dat", back));
  EXPECT_EQ(back.instruments, w.ticker().instruments);
  w.SetTickerList({});
  EXPECT_TRUE(w.statusPane(1)->text().isEmpty());
}

TEST_F(MainWindowTest, QuoteListGoesToAnInstrumentAndEditsTheSelfSelectedBlock) {
  MainWindow w(terminal);
  QuoteListWindow* list = w.OpenQuoteList(true);
  InstrumentStore& store = *terminal.app.store;
  InstrumentInfo* meal = store.FindByCode("m2409");
  // Not in the first block: its market's block is shown and its row selected.
  list->GoTo(meal);
  EXPECT_EQ(list->list().InstrumentAt(1), meal);
  EXPECT_EQ(list->table()->currentIndex().row(), 0);

  // The self-selected block takes the picker's list, is saved and shown.
  list->pickerHook = [&](std::vector<InstrumentInfo*>& chosen) {
    chosen = {meal, store.FindByCode("al2409")};
    return true;
  };
  list->ChooseSelfSelected();
  ASSERT_NE(list->list().block(), nullptr);
  EXPECT_EQ(list->list().InstrumentAt(1), meal);
  EXPECT_EQ(list->list().InstrumentAt(2), store.FindByCode("al2409"));
  Block saved;
  saved.SetName(list->list().block()->name);
  ASSERT_TRUE(store.LoadBlock(saved));
  EXPECT_EQ(saved.instruments.size(), 2u);
}

TEST_F(MainWindowTest, ShutdownAnsweredCancelSavesNothing) {
  const std::string market = root / "System/Market.dat";
  MainWindow w(terminal);
  QString title, question;
  w.askHook = [&](const QString& t, const QString& q) {
    title = t;
    question = q;
    return false;
  };
  EXPECT_FALSE(w.close());
  EXPECT_EQ(title, "退出行情系统");
  EXPECT_EQ(question, "您确认退出系统吗?");
  std::string bytes;
  EXPECT_NE(ReadWholeFile(market, bytes), ReadResult::kOk);

  w.CloseWithoutQuestion();
  EXPECT_EQ(ReadWholeFile(market, bytes), ReadResult::kOk);
  EXPECT_EQ(ReadWholeFile(root / "settings.dat", bytes), ReadResult::kOk);
}

}  // namespace
}  // namespace hx
