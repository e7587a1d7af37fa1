// The frame's own commands: their enabled states, the block tree's rename and
// delete with the open quote lists following, the ticker file, the status
// bar's quotes, the news kept across runs with the half-hour housekeeping, and
// the shutdown question.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "integration/servers.h"
#include "marketdata/quote.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/quote_list_window.h"
#include "recording_sender.h"

namespace hx {
namespace {

using test::RecordingSender;

uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

int64_t Local(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return MakeLocal(tm);
}

// A pushed news item (0x8020) as the server frames it.
std::string NewsPush(uint8_t category, uint32_t id, const std::string& text1, const std::string& text2) {
  std::string msg(12 + 128, '\0');
  StoreU32(msg.data(), 0xFFAFCFEF);
  StoreU32(msg.data() + 4, static_cast<uint32_t>(msg.size()));
  StoreU16(msg.data() + 8, 0x8020);
  msg[12] = static_cast<char>(category);
  StoreU32(msg.data() + 14, id);
  msg.replace(18, text1.size(), text1);
  msg.replace(39, text2.size(), text2);
  return msg;
}

// news.lib as the archive lays it out: count, then category, id, flag and the
// two length-prefixed texts of each item (all texts here are short).
std::string NewsLib(const std::vector<std::pair<uint32_t, std::string>>& items) {
  std::string b(4, '\0');
  StoreU32(b.data(), static_cast<uint32_t>(items.size()));
  for (const auto& [id, title] : items) {
    b += '\x01';
    char idBytes[4];
    StoreU32(idBytes, id);
    b.append(idBytes, 4);
    b += '\0';
    b += static_cast<char>(2);
    b += "cn";
    b += static_cast<char>(title.size());
    b += title;
  }
  return b;
}

std::vector<uint32_t> NewsIds(const Terminal& t) {
  std::vector<uint32_t> ids;
  for (const NewsRecord& r : t.protocol->news.items) ids.push_back(r.id);
  return ids;
}


// A full quote (0x3000) of one instrument: 26 values from offset 8 of the
// record, the last price the fourth of them.
std::string QuoteMessage(uint32_t key, float last) {
  std::string msg(14 + 112, '\0');
  StoreU32(msg.data(), 0xFFAFCFEF);
  StoreU32(msg.data() + 4, static_cast<uint32_t>(msg.size()));
  StoreU16(msg.data() + 8, 0x3000);
  StoreU16(msg.data() + 12, 1);
  StoreU32(msg.data() + 14, key);
  StoreF32(msg.data() + 14 + 8 + 3 * 4, last);
  return msg;
}

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", "copper", 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", "alu", 0, 1, 19000, 19000, 0},
                                       {Key(1, 1), "m2409", "meal", 0, 0, 3000, 3000, 0},
                                       {Key(1, 2), "000001", Utf8ToGbk("上证指数"), 0, 2, 3300, 3300, 0}});
    terminal.CreateSession();
  }

  // The same root, started again.
  std::unique_ptr<Terminal> Restart() {
    auto t = std::make_unique<Terminal>(root.path(), root.path(), root / "settings.dat", root / "credentials");
    t->app.InitPathsAndSettings();
    t->CreateSession();
    return t;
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

TEST_F(MainWindowTest, TickerAndSummaryWatchTheirInstrumentsAndShowTheirQuotes) {
  InstrumentStore& store = *terminal.app.store;
  InstrumentInfo* meal = store.FindByCode("m2409");
  InstrumentInfo* index = store.FindByCode("000001");
  RecordingSender sender;
  terminal.hub->SetSender(&sender);
  MainWindow w(terminal);
  // Without "ScrollStk.dat" the ticker holds the index; the summary's index
  // is watched too, once.
  ASSERT_EQ(w.ticker().instruments, std::vector<InstrumentInfo*>{index});
  w.SetTickerList({meal});
  ASSERT_NE(terminal.hub->EntryOf(meal->key), nullptr);
  ASSERT_NE(terminal.hub->EntryOf(index->key), nullptr);
  EXPECT_EQ(terminal.hub->EntryOf(index->key)->observers.size(), 1u);
  // The index was asked for at creation; only the meal is new.
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0], (std::pair<uint16_t, std::vector<uint32_t>>{0x3000, {index->key}}));
  EXPECT_EQ(sender.sent[1], (std::pair<uint16_t, std::vector<uint32_t>>{0x3000, {meal->key}}));

  // Quotes get through the merge and show at once.
  terminal.protocol->DispatchMessage(QuoteMessage(meal->key, 3012).data(), 14 + 112);
  EXPECT_EQ(meal->quote[kFieldLast], 3012.0f);
  EXPECT_TRUE(w.statusPane(1)->text().contains("3012")) << w.statusPane(1)->text().toStdString();
  w.ShowSummary(1);
  terminal.protocol->DispatchMessage(QuoteMessage(index->key, 3345.67f).data(), 14 + 112);
  EXPECT_TRUE(w.statusPane(0)->text().contains("3345.67 +45.67")) << w.statusPane(0)->text().toStdString();

  // A reconnection renews the requests; a list without the meal unwatches it.
  sender.sent.clear();
  terminal.hub->Reconnected();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0], (std::pair<uint16_t, std::vector<uint32_t>>{0x3000, {meal->key, index->key}}));
  w.SetTickerList({});
  EXPECT_EQ(terminal.hub->EntryOf(meal->key), nullptr);
  EXPECT_NE(terminal.hub->EntryOf(index->key), nullptr);
  terminal.hub->SetSender(terminal.protocol.get());
}

// A flood of bulletins keeps one pop-up, showing the newest as plain text; a
// refusal during the login is told once the window is there.
TEST_F(MainWindowTest, BulletinsShareOnePopUpAndRefusalsAreTold) {
  terminal.app.store->AddMarketsFromServer({{"m", "SHFE", 0, 0, 0, 0}, {"m", "DCE", 0, 0, 0, 0}, {"m", ".x", 0, 0, 0, 0}});
  terminal.app.store->AddInstrumentsFromServer(2, {{Key(0, 9), "bad\x1b[2J", "x", 0, 0, 0, 0, 0}});
  MainWindow w(terminal);
  w.resize(1000, 700);
  QCoreApplication::processEvents();  // told once the window is up, both kinds in one pop-up
  auto popUps = [&] {
    std::vector<QLabel*> shown;
    for (QLabel* l : w.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (l->windowFlags() & Qt::ToolTip) shown.push_back(l);
    return shown;
  };
  ASSERT_EQ(popUps().size(), 1u);
  EXPECT_TRUE(popUps()[0]->text().contains("1 个品种未被接受")) << popUps()[0]->text().toStdString();
  EXPECT_TRUE(popUps()[0]->text().contains("1 个市场未被接受")) << popUps()[0]->text().toStdString();
  for (int i = 0; i < 200; ++i) {
    std::string msg(28, '\0');
    msg += "<img src=\"/etc/passwd\"><b>bulletin " + std::to_string(i) + "</b>";
    msg += '\0';
    StoreU32(msg.data(), 0xFFAFCFEF);
    StoreU32(msg.data() + 4, static_cast<uint32_t>(msg.size()));
    StoreU16(msg.data() + 8, 0x0005);
    terminal.protocol->DispatchMessage(msg.data(), msg.size());
  }
  const std::vector<QLabel*> shown = popUps();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(shown[0]->text(), "<img src=\"/etc/passwd\"><b>bulletin 199</b>");
  w.CloseWithoutQuestion();
}

TEST_F(MainWindowTest, NewsReceivedInARunSurvivesARestart) {
  const std::string title = Utf8ToGbk("铜价走高");
  {
    MainWindow w(terminal);
    const std::string push = NewsPush(3, 2403040001u, Utf8ToGbk("国内"), title);
    terminal.protocol->DispatchMessage(push.data(), push.size());
    ASSERT_EQ(NewsIds(terminal), std::vector<uint32_t>{2403040001u});
    w.CloseWithoutQuestion();
  }
  // An item pushed before the main window opened joins those of the file.
  auto again = Restart();
  const std::string early = NewsPush(1, 2403050001u, "cn", "early");
  again->protocol->DispatchMessage(early.data(), early.size());
  MainWindow w(*again);
  ASSERT_EQ(NewsIds(*again), (std::vector<uint32_t>{2403040001u, 2403050001u}));
  EXPECT_EQ(again->protocol->news.items[0].category, 3);
  EXPECT_EQ(again->protocol->news.items[0].text1, Utf8ToGbk("国内"));
  EXPECT_EQ(again->protocol->news.items[0].text2, title);
}

TEST_F(MainWindowTest, NoonHousekeepingPurgesOldNewsAndTheirTexts) {
  // Held on 2024-03-12: items of 02-20 and 03-04 are 8 or more days old at
  // noon (dated at 05:00); those of 03-05 and 03-12 are recent.
  const std::vector<std::pair<uint32_t, std::string>> held = {
      {2402200001u, "old"}, {2403040002u, "eight"}, {2403050003u, "seven"}, {2403120004u, "today"}};
  struct Case {
    int hour, minute;
    std::vector<uint32_t> kept;
  } cases[] = {
      {12, 5, {2403050003u, 2403120004u}},
      {15, 0, {2402200001u, 2403040002u, 2403050003u, 2403120004u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour);
    const std::string newsDir = terminal.app.paths.newsDir;
    ASSERT_TRUE(WriteFileAtomic(newsDir + "news.lib", NewsLib(held)));
    for (const auto& [id, text] : held) ASSERT_TRUE(WriteFileAtomic(newsDir + std::to_string(id) + ".txt", text));
    auto t = Restart();
    {
      MainWindow w(*t);
      ASSERT_EQ(NewsIds(*t).size(), held.size());
      w.HalfHourHousekeeping(Local(2024, 3, 12, c.hour, c.minute));
      EXPECT_EQ(NewsIds(*t), c.kept);
      for (const auto& [id, text] : held) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
        EXPECT_EQ(std::filesystem::exists(newsDir + std::to_string(id) + ".txt"), kept) << id;
      }
      w.CloseWithoutQuestion();
    }
    NewsList saved;
    ASSERT_TRUE(saved.Load(newsDir + "news.lib"));
    std::vector<uint32_t> ids;
    for (const NewsRecord& r : saved.items) ids.push_back(r.id);
    EXPECT_EQ(ids, c.kept);
  }
}

TEST_F(MainWindowTest, HalfHourHousekeepingSavesTheNews) {
  MainWindow w(terminal);
  const std::string push = NewsPush(1, 2403120001u, "cn", "t");
  terminal.protocol->DispatchMessage(push.data(), push.size());
  w.HalfHourHousekeeping(Local(2024, 3, 12, 10, 0));
  NewsList saved;
  ASSERT_TRUE(saved.Load(terminal.NewsLibPath()));
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].id, 2403120001u);
}

TEST_F(MainWindowTest, MorningHousekeepingDropsTheReportLinesAndRollsStaleMarkets) {
  InstrumentStore& store = *terminal.app.store;
  const int64_t now = Local(2024, 3, 12, 7, 5);
  store.clock = [now] { return now; };
  // Yesterday's session day, with one of yesterday's trades.
  MarketInfo& shfe = *store.markets[0];
  shfe.firstOpen = Local(2024, 3, 11, 9, 0);
  shfe.firstClose = Local(2024, 3, 11, 11, 30);
  shfe.secondOpen = Local(2024, 3, 11, 13, 30);
  shfe.secondClose = Local(2024, 3, 11, 15, 0);
  InstrumentInfo* copper = store.FindByCode("cu2409");
  copper->ticks.push_back(TickRecord{static_cast<int32_t>(Local(2024, 3, 11, 10, 0)), 61000, 1, 1, 0, 0, 0, 0});
  terminal.protocol->textLines = {"a line", "another"};
  terminal.protocol->textLinesReceived = true;

  MainWindow w(terminal);
  w.HalfHourHousekeeping(now);
  EXPECT_TRUE(terminal.protocol->textLines.empty());
  EXPECT_FALSE(terminal.protocol->textLinesReceived);
  EXPECT_EQ(shfe.firstOpen, Local(2024, 3, 12, 9, 0));
  EXPECT_EQ(shfe.secondClose, Local(2024, 3, 12, 15, 0));
  EXPECT_TRUE(copper->ticks.empty());
}

TEST_F(MainWindowTest, DamagedNewsLibIsSetAsideAndItsSoundItemsKept) {
  const std::string good = NewsLib({{2403040001u, "first"}, {2403050002u, "second"}});
  const std::string damaged = good.substr(0, good.size() - 3);
  const std::string path = terminal.NewsLibPath();
  ASSERT_TRUE(WriteFileAtomic(path, damaged));
  {
    MainWindow w(terminal);
    EXPECT_EQ(NewsIds(terminal), std::vector<uint32_t>{2403040001u});
    w.CloseWithoutQuestion();
  }
  std::string aside;
  ASSERT_EQ(ReadWholeFile(path + ".damaged", aside), ReadResult::kOk);
  EXPECT_EQ(aside, damaged);
  NewsList saved;
  ASSERT_TRUE(saved.Load(path));
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].text2, "first");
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

// Against the demo quote server in session: the ticker and the index
// summary show the live quotes of their instruments, and they change.
TEST(MainWindowLive, TickerAndSummaryShowLiveQuotesThatChange) {
  test::TestApp();
  test::TempDir dir, root;
  std::vector<test::Child> servers;
  test::WriteFile(dir / "accounts", "demo demo\n");
  const int port = test::StartQuoteServer({HX_QUOTE_SERVER, "--port", "0", "--accounts", dir / "accounts", "--rate",
                                           "40", "--clock", "10:30"},
                                          dir, servers);
  ASSERT_NE(port, 0) << test::ReadFile(dir / "qs.err");
  Terminal t(root.path(), root.path(), dir / "settings", dir / "credentials");
  t.app.InitPathsAndSettings();
  t.CreateSession();
  LoginStart start;
  start.mode = LoginStart::kConnect;
  start.host = "127.0.0.1";
  start.port = port;
  start.user = start.password = "demo";
  {
    LoginDialog dlg(t, start);
    dlg.askHook = [&dlg](const QString&, const QString& text) {
      ADD_FAILURE() << text.toStdString();
      dlg.reject();
      return false;
    };
    ASSERT_EQ(dlg.Run(), LoginOutcome::kOnline);
  }
  MainWindow w(t);
  w.resize(1000, 600);
  ASSERT_EQ(w.ticker().instruments.size(), 2u);  // the two indexes
  const InstrumentInfo* sh = t.app.store->FindByName(Utf8ToGbk("上证指数"));
  ASSERT_NE(sh, nullptr);

  // Each pane is checked against the instrument it shows: the last price as
  // the quote list writes it. Done when both panes showed two different live
  // prices of the same instrument.
  QStringList tickerSeen[2], summarySeen;
  QElapsedTimer clock;
  clock.start();
  auto done = [&] { return (tickerSeen[0].size() >= 2 || tickerSeen[1].size() >= 2) && summarySeen.size() >= 2; };
  while (!done() && clock.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (w.summaryMode() != 1) w.ShowSummary(1);
    const size_t shown = w.ticker().index;
    const InstrumentInfo& inst = *w.ticker().instruments[shown];
    const QString last = QString::fromStdString(FormatQuoteField(inst, kFieldLast));
    if (!last.isEmpty()) {
      EXPECT_TRUE(w.statusPane(1)->text().contains(">" + last + "<")) << w.statusPane(1)->text().toStdString();
      if (!tickerSeen[shown].contains(last)) tickerSeen[shown].push_back(last);
    }
    if (sh->quote[kFieldLast] > 0) {
      const QString summary = QString::asprintf("%.2f ", sh->quote[kFieldLast]);
      EXPECT_TRUE(w.statusPane(0)->text().contains(summary)) << w.statusPane(0)->text().toStdString();
      if (!summarySeen.contains(summary)) summarySeen.push_back(summary);
    }
  }
  EXPECT_TRUE(done()) << "ticker " << tickerSeen[0].size() << "+" << tickerSeen[1].size() << ", summary "
                      << summarySeen.size() << ": " << w.statusPane(1)->text().toStdString() << " | "
                      << w.statusPane(0)->text().toStdString();
  if (const char* copy = std::getenv("HX_STATUS_BAR_PNG")) w.statusBar()->grab().save(QString::fromUtf8(copy));
  t.connection->Close();
}

}  // namespace
}  // namespace hx
