// "交易系统探索最佳参数" / "交易系统全局优选": the search on its thread, the
// rows as batches finish, the averaged best, stopping and closing while it
// runs, the counters of both modes, the saved table and the one open dialog.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "trade_search_fixture.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"

namespace hx::test {
namespace {

class SearchDialogTest : public SearchFixture {};

QStringList RowTexts(QTreeWidget* list, int row) {
  QStringList out;
  QTreeWidgetItem* item = list->topLevelItem(row);
  for (int c = 0; item && c < list->columnCount(); ++c) out << item->text(c);
  return out;
}

TEST_F(SearchDialogTest, ASearchFillsTheBestRowsTheAverageAndSortsTheList) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  EXPECT_EQ(d.windowTitle(), "交易系统探索最佳参数");
  EXPECT_EQ(d.systemBox()->currentText(), "TSA - 小网格");
  EXPECT_EQ(d.periodBox()->count(), 10);
  EXPECT_EQ(d.periodBox()->itemText(0), "分笔");
  EXPECT_EQ(d.periodBox()->itemText(9), "周线");
  EXPECT_EQ(d.periodBox()->currentText(), "日线");
  EXPECT_EQ(d.objectiveBox()->count(), 6);
  EXPECT_EQ(d.objectiveBox()->currentIndex(), 0);
  EXPECT_EQ(d.list()->headerItem()->text(0), "品种名称");
  EXPECT_FALSE(d.button("edit")->isEnabled());
  EXPECT_FALSE(d.button("edit")->toolTip().isEmpty());
  EXPECT_FALSE(d.Start());  // nothing to test yet

  // 沪铝 first: the finished list puts the better 沪铜 above it; 沪锌 has no bars.
  d.AddInstruments({al, cu, zn});
  EXPECT_EQ(d.countText(), "品种个数: 3");
  EXPECT_EQ(d.totalText(), "测试总量: 6");
  ASSERT_TRUE(d.Start());
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.button("start")->text(), "最小化");
  EXPECT_EQ(d.button("exit")->text(), "终止测试");
  EXPECT_TRUE(d.statusText().startsWith("正在进行测试..."));
  for (const char* name : {"add", "remove", "report", "save"}) EXPECT_FALSE(d.button(name)->isEnabled()) << name;
  EXPECT_EQ(d.progress()->maximum(), 4);

  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  EXPECT_EQ(d.button("start")->text(), "开始测试");
  EXPECT_EQ(d.button("exit")->text(), "退出");
  EXPECT_TRUE(d.button("report")->isEnabled());
  EXPECT_TRUE(d.button("save")->isEnabled());
  EXPECT_EQ(d.progress()->value(), 4);
  EXPECT_EQ(d.doneText(), "已完成: 4");
  // (1.1 × 0.95 − 1) × 100 = 4.5 at N = 1; 沪锌 was left out and said so.
  EXPECT_TRUE(d.statusText().startsWith("最佳平均值:(1)平均收益率: 4.5%")) << d.statusText().toStdString();
  EXPECT_TRUE(d.statusText().contains("未测试: 沪锌")) << d.statusText().toStdString();
  // Annual return over three days: 10 / 3 × 365; 沪铝's runs never beat 0,
  // so its first run stands with target 0.
  EXPECT_EQ(RowTexts(d.list(), 0), QStringList({"沪铜", "10.0", "1216.7", "1", "0", "(1)"}));
  EXPECT_EQ(RowTexts(d.list(), 1), QStringList({"沪铝", "0.0", "-608.3", "0", "1", "(1)"}));
  EXPECT_EQ(RowTexts(d.list(), 2), QStringList({"沪锌", "", "", "", "", ""}));
  ASSERT_EQ(d.averaged().size(), 2u);
  EXPECT_NEAR(d.averaged()[0].summary.totalReturn, 4.5, 1e-4);
}

TEST_F(SearchDialogTest, ObjectiveAndPeriodReachTheSearch) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  d.AddInstruments({cu, al});
  // The smallest average loss: 沪铝's -5 at N = 1.
  d.objectiveBox()->setCurrentIndex(kObjectiveAverageLoss);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  EXPECT_EQ(RowTexts(d.list(), 0), QStringList({"沪铜", "0.0", "1216.7", "1", "0", "(1)"}));
  EXPECT_EQ(RowTexts(d.list(), 1), QStringList({"沪铝", "-5.0", "-608.3", "0", "1", "(1)"}));
  // No minute bars: every instrument is left out and nothing starts.
  d.periodBox()->setCurrentIndex(d.periodBox()->findText("5分钟"));
  EXPECT_FALSE(d.Start());
  EXPECT_FALSE(d.running());
  EXPECT_TRUE(d.statusText().contains("未测试: 沪铜, 沪铝")) << d.statusText().toStdString();
  EXPECT_EQ(RowTexts(d.list(), 0).mid(1), QStringList({"", "", "", "", ""}));
}

TEST_F(SearchDialogTest, StoppingHalfWayLeavesTheRestNotDone) {
  // Every run over 3000 bars; the other batches wait their turn.
  AddSystem("BIG", "大网格", "ENTERLONG:C>O AND N<2; EXITLONG:C<O;", {{"N", {1, 1, 400, 1}}});
  SearchDialog d(terminal, SearchStart{});
  d.SetDateRange(day0, day0 + 4000 * 86400LL);
  d.AddInstruments({ni, sn, pb, ni});  // one row per instrument
  ASSERT_EQ(d.rows().size(), 3u);
  ASSERT_TRUE(d.Start());
  // Waits for a row to fill in, then stops.
  ASSERT_TRUE(WaitFor([&] { return !d.list()->topLevelItem(0)->text(1).isEmpty() || !d.running(); }));
  d.button("exit")->click();  // "终止测试"
  EXPECT_FALSE(d.running());
  EXPECT_EQ(d.button("exit")->text(), "退出");
  // The bar and the count say how far it came, the status that it stopped.
  EXPECT_LT(d.progress()->value(), d.progress()->maximum());
  EXPECT_TRUE(d.statusText().startsWith("测试已终止")) << d.statusText().toStdString();
  int done = 0;
  for (const SearchDialog::Row& r : d.rows()) done += r.search->done;
  EXPECT_GE(done, 1);
  EXPECT_LT(done, 3);
  // Done rows first.
  EXPECT_TRUE(d.rows().front().search->done);
  EXPECT_FALSE(d.rows().back().search->done);
  EXPECT_TRUE(RowTexts(d.list(), 2)[1].isEmpty());
  // A stopped search can be run again to its end.
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  for (const SearchDialog::Row& r : d.rows()) EXPECT_TRUE(r.search->done);
  EXPECT_EQ(d.progress()->value(), d.progress()->maximum());
  EXPECT_FALSE(d.statusText().startsWith("测试已终止"));
}

TEST_F(SearchDialogTest, ClosingWhileRunningStopsTheThreadAndFreesTheDialog) {
  AddSystem("BIG", "大网格", "ENTERLONG:C>O AND N<2; EXITLONG:C<O;", {{"N", {1, 1, 400, 1}}});
  QPointer<SearchDialog> d = OpenSearchDialog(terminal, nullptr, SearchStart{});
  ASSERT_TRUE(d);
  d->SetDateRange(day0, day0 + 4000 * 86400LL);
  d->AddInstruments({ni, cu});
  ASSERT_TRUE(d->Start());
  QApplication::processEvents();
  d->close();
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d.isNull();
  }));
  EXPECT_EQ(CurrentSearchDialog(), nullptr);
  // Destroyed while running, without a close first.
  auto* again = new SearchDialog(terminal, SearchStart{});
  again->SetDateRange(day0, day0 + 4000 * 86400LL);
  again->AddInstruments({ni});
  ASSERT_TRUE(again->Start());
  delete again;
}

TEST_F(SearchDialogTest, AGridTooLargeIsRefusedWithAMessage) {
  AddSystem("HUGE", "太大", "ENTERLONG:C>O AND N<2 AND M<2; EXITLONG:C<O;",
            {{"N", {1, 1, 2000, 1}}, {"M", {1, 1, 2000, 1}}});
  SearchDialog d(terminal, Range());
  QStringList messages;
  d.messageHook = [&](const QString& text) { messages << text; };
  d.AddInstruments({cu});
  EXPECT_FALSE(d.Start());
  EXPECT_FALSE(d.running());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("HUGE")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("参数组合超过")) << messages[0].toStdString();
}

TEST_F(SearchDialogTest, GlobalSelectionTestsEverySystemOnOneInstrument) {
  AddSmallSystem();
  AddSystem("TSB", "无参数", "ENTERLONG:C>O; EXITLONG:C<O;");
  AddSystem("TSC", "两个参数", "ENTERLONG:C>O AND N<2 AND M>1; EXITLONG:C<O;",
            {{"N", {1, 1, 3, 1}}, {"M", {1, 1, 2, 1}}});
  SearchDialog d(terminal, Range(true, cu));
  EXPECT_EQ(d.windowTitle(), "交易系统全局优选 -- 沪铜");
  EXPECT_EQ(d.list()->headerItem()->text(0), "公式名称");
  EXPECT_EQ(d.button("add")->text(), "全部选中");
  EXPECT_TRUE(d.systemBox()->isHidden());
  for (const char* name : {"notes", "edit", "remove"}) EXPECT_TRUE(d.button(name)->isHidden()) << name;
  ASSERT_EQ(d.list()->topLevelItemCount(), 3);
  EXPECT_EQ(d.totalText(), "测试总量: 0");
  EXPECT_FALSE(d.Start());                                   // nothing checked
  d.list()->topLevelItem(0)->setCheckState(0, Qt::Checked);  // TSA: 2
  d.list()->topLevelItem(2)->setCheckState(0, Qt::Checked);  // TSC: 3 × 2
  EXPECT_EQ(d.totalText(), "测试总量: 8");
  d.button("add")->click();
  EXPECT_EQ(d.totalText(), "测试总量: 9");
  d.list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(d.totalText(), "测试总量: 8");
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  EXPECT_EQ(d.statusText(), "测试完毕");
  EXPECT_EQ(d.doneText(), "已完成: 8");
  // TSA and TSC (M > 1 at N = 1) buy at 90 and sell at 100; TSB was not checked.
  EXPECT_EQ(RowTexts(d.list(), 0), QStringList({"TSA", "10.0", "1216.7", "1", "0", "(1)"}));
  EXPECT_EQ(RowTexts(d.list(), 1), QStringList({"TSC", "10.0", "1216.7", "1", "0", "(1,2)"}));
  EXPECT_EQ(RowTexts(d.list(), 2), QStringList({"TSB", "", "", "", "", ""}));
  EXPECT_EQ(d.list()->topLevelItem(2)->checkState(0), Qt::Unchecked);
}

TEST_F(SearchDialogTest, SavesTheRunsAsATableAndTellsAFailedWrite) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  QStringList messages;
  d.messageHook = [&](const QString& text) { messages << text; };
  d.AddInstruments({cu, al});
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  const QString path = QString::fromStdString(root / "out/results.tsv");
  d.saveNameHook = [&] { return path; };
  // The directory does not exist: nothing written, and the file is named.
  d.button("save")->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(path)) << messages[0].toStdString();
  std::filesystem::create_directories(root / "out");
  d.button("save")->click();
  EXPECT_EQ(messages.size(), 1);
  const std::string text = ReadFile(path.toStdString());
  const std::string header =
      "品种代码\t品种名称\t公式名称\t指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t"
      "最大收益(%)\t最大亏损(%)\t总交易数 (次)\t盈利交易 (次)\t亏损交易 (次)\t盈亏系数(%)\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_NE(text.find("\ncu2409\t沪铜\tTSA\t(2)\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nal2409\t沪铝\tTSA\t(1)\t-5"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncu2409\t沪铜\tTSA\t(1)\t10"), std::string::npos) << text;
}

TEST_F(SearchDialogTest, TheApplicationKeepsOneSearchDialog) {
  AddSmallSystem();
  const int64_t before = NowSeconds();
  QPointer<SearchDialog> d = OpenSearchDialog(terminal, nullptr, SearchStart{});
  ASSERT_TRUE(d);
  EXPECT_EQ(CurrentSearchDialog(), d.data());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->list()->topLevelItemCount(), 0);
  // The default range: a year back from now.
  EXPECT_EQ(d->toEdit()->date(), QDateTime::fromSecsSinceEpoch(before).date());
  EXPECT_EQ(d->fromEdit()->date(), QDateTime::fromSecsSinceEpoch(before - 31536000).date());
  // A request with an instrument adds it to the open one, with its range.
  EXPECT_EQ(OpenSearchDialog(terminal, nullptr, Range(false, cu)), d.data());
  EXPECT_EQ(d->list()->topLevelItemCount(), 1);
  EXPECT_EQ(d->fromTime(), day0);
  EXPECT_EQ(OpenSearchDialog(terminal, nullptr, Range(false, al)), d.data());
  EXPECT_EQ(d->countText(), "品种个数: 2");
  // A global request while it is open: it is brought forward and says why.
  EXPECT_EQ(OpenSearchDialog(terminal, nullptr, Range(true, cu)), d.data());
  EXPECT_FALSE(d->globalMode());
  EXPECT_TRUE(d->statusText().contains("已有")) << d->statusText().toStdString();
  d->close();
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d.isNull();
  }));
  EXPECT_EQ(CurrentSearchDialog(), nullptr);
  // Then a new one in the mode asked for.
  QPointer<SearchDialog> g = OpenSearchDialog(terminal, nullptr, Range(true, cu));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->globalMode());
  EXPECT_EQ(g->windowTitle(), "交易系统全局优选 -- 沪铜");
  g->close();
  WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return g.isNull();
  });
}

TEST_F(SearchDialogTest, TheToolsMenuOpensTheSearch) {
  AddSmallSystem();
  MainWindow w(terminal);
  QAction* open = nullptr;
  for (QAction* a : w.findChildren<QAction*>())
    if (a->text() == "探索最佳参数(&P)") open = a;
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isEnabled());
  open->trigger();
  QPointer<SearchDialog> d = CurrentSearchDialog();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->globalMode());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->list()->topLevelItemCount(), 0);
  open->trigger();
  EXPECT_EQ(CurrentSearchDialog(), d.data());
  d->close();
  WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d.isNull();
  });
}

TEST_F(SearchDialogTest, AChartsSearchCommandsReachTheOneDialogOnItsInstrument) {
  AddSmallSystem();
  MainWindow w(terminal);
  ChartWindow* chart = w.OpenChart(zn, kPeriodDay);
  ASSERT_NE(chart, nullptr);
  ASSERT_TRUE(chart->searchHook);
  const int64_t from = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toSecsSinceEpoch();
  const int64_t to = QDateTime(QDate(2024, 5, 31), QTime(0, 0)).toSecsSinceEpoch();
  chart->searchHook(true, true, from, to);
  QPointer<SearchDialog> d = CurrentSearchDialog();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->globalMode());
  EXPECT_EQ(d->instrument(), zn);
  EXPECT_EQ(d->fromEdit()->date(), QDate(2024, 3, 1));
  EXPECT_EQ(d->toEdit()->date(), QDate(2024, 5, 31));
  d->close();
  WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d.isNull();
  });
  // Single-system mode: the chart's instrument is the first row.
  chart->searchHook(false, false, 0, 0);
  d = CurrentSearchDialog();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->globalMode());
  ASSERT_EQ(d->rows().size(), 1u);
  EXPECT_EQ(d->rows()[0].instrument, zn);
  d->close();
  WaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return d.isNull();
  });
}

}  // namespace
}  // namespace hx::test
