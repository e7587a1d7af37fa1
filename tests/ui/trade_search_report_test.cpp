// "测试结果-...": the detailed report of a finished search: its caption and
// batches, the sorted list, the sliders tied to the list, the report text,
// the averaged runs, the trade details and the copy.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include "trade_search_fixture.h"
#include "ui/trade/search_report_dialog.h"
#include "ui/trade/trade_detail_dialog.h"

namespace hx::test {
namespace {

class SearchReportTest : public SearchFixture {
 protected:
  // Runs the search to its end, processing events through WaitFor so that the finished rows
  // arrive; the ASSERTs here end only this helper.
  void Search(SearchDialog& d) {
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
  }
};

// Texts of one column in the list's current order, so that sort checks compare the order itself.
QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int r = 0; r < list->topLevelItemCount(); ++r) out << list->topLevelItem(r)->text(column);
  return out;
}

// Column 0 of the first selected item, or an empty string when no item is selected.
QString Selected(QTreeWidget* list) {
  const QList<QTreeWidgetItem*> s = list->selectedItems();
  return s.isEmpty() ? QString() : s.front()->text(0);
}

TEST_F(SearchReportTest, ListSortingSlidersReportAndCopy) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  // 沪铝 is added first, yet the report opens with 沪铜, because it follows the sorted search list.
  d.AddInstruments({al, cu});
  // Before any search has finished, there is no report to open.
  EXPECT_EQ(d.OpenReport(), nullptr);  // nothing done yet
  Search(d);
  SearchReportDialog* r = d.OpenReport();
  ASSERT_NE(r, nullptr);
  // The caption holds the period and the fixture's range, day0 to day0 + 3 days.
  const QString title = "测试结果-[日线](2024/01/02-2024/01/05)";
  EXPECT_EQ(r->windowTitle(), title);
  // The finished list has 沪铜 first.
  ASSERT_EQ(r->batchBox()->count(), 2);
  EXPECT_EQ(r->batchBox()->itemText(0), "沪铜");
  EXPECT_EQ(r->batchBox()->itemText(1), "沪铝");
  EXPECT_TRUE(r->listMode()->isChecked());
  EXPECT_FALSE(r->averageBox()->isHidden());
  // One slider per parameter. TSA's N runs from 1 to 2, so the slider spans run indices 0 and 1.
  ASSERT_EQ(r->sliders().size(), 1u);
  EXPECT_EQ(r->sliders()[0]->maximum(), 1);

  QTreeWidget* list = r->list();
  EXPECT_EQ(list->headerItem()->text(1), "总收益率(%)");
  EXPECT_EQ(list->headerItem()->text(11), "盈亏系数(%)");
  EXPECT_EQ(r->sortColumn(), 1);
  EXPECT_EQ(list->header()->sortIndicatorSection(), 1);
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(Column(list, 0), QStringList({"1/(1)", "2/(2)"}));
  EXPECT_EQ(Selected(list), "1/(1)");
  // 沪铜 at N = 1 makes a single trade that wins 10 %, so total, average, win average and largest
  // gain read 10.0, with 1 trade, 1 win and 0 losses.
  const QStringList first = {"1/(1)", "10.0", "10.0", "0.0", "10.0", "0.0", "10.0", "0.0", "1", "1", "0", "100.0"};
  for (int c = 0; c < 12; ++c) EXPECT_EQ(list->topLevelItem(0)->text(c), first[c]) << c;

  // Copy in the list's order, with the figures only where the total is not 0.
  const QString header =
      "\r\n序号/指标参数\t总收益率(%)\t平均收益(%)\t去顶收益(%)\t盈利平均(%)\t亏损平均(%)\t最大收益(%)\t最大亏损(%)\t"
      "总交易数(次)\t盈利交易(次)\t亏损交易(次)\t盈亏系数(%)\r\n";
  // Rows are indented by three spaces and lines end in CRLF. Run 2 has a total of 0, so only its
  // label is copied.
  EXPECT_EQ(r->copyText(),
            title + header + "   1/(1)\t10.0\t10.0\t0.0\t10.0\t0.0\t10.0\t0.0\t1\t1\t0\t100.0\r\n" + "   2/(2)\r\n");
  QStringList messages;
  r->messageHook = [&](const QString& text) { messages << text; };
  EXPECT_TRUE(r->Copy());
  EXPECT_EQ(QApplication::clipboard()->text(), r->copyText());
  EXPECT_TRUE(messages.isEmpty());

  // 沪铝: -5 at N = 1, nothing at N = 2; largest total first, then by header.
  r->batchBox()->setCurrentIndex(1);
  EXPECT_EQ(Column(list, 0), QStringList({"2/(2)", "1/(1)"}));
  EXPECT_EQ(Column(list, 1), QStringList({"0.0", "-5.0"}));
  // The signal is emitted directly, standing in for a click on the header. Column 0 then sorts
  // ascending by its text.
  list->header()->sectionClicked(0);  // by parameter text, ascending
  EXPECT_EQ(r->sortColumn(), 0);
  EXPECT_EQ(Column(list, 0), QStringList({"1/(1)", "2/(2)"}));
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  // Each column has its own direction: loss counts and trade counts sort most first, while loss
  // percents sort ascending, so the worst loss comes first.
  list->header()->sectionClicked(10);  // "亏损交易 (次)": most first
  EXPECT_EQ(Column(list, 0), QStringList({"1/(1)", "2/(2)"}));
  list->header()->sectionClicked(7);  // "最大亏损(%)": ascending
  EXPECT_EQ(Column(list, 7), QStringList({"-5.0", "0.0"}));
  list->header()->sectionClicked(5);  // "亏损平均(%)": ascending, so -5 stays first
  EXPECT_EQ(Column(list, 5), QStringList({"-5.0", "0.0"}));
  list->header()->sectionClicked(8);  // "总交易数 (次)": descending
  EXPECT_EQ(Column(list, 8), QStringList({"1", "0"}));

  // The slider selects the row; the row moves the slider.
  r->sliders()[0]->setValue(1);
  EXPECT_EQ(r->selectedRun(), 1);
  EXPECT_EQ(Selected(list), "2/(2)");
  // Making a row current moves the slider back to that row's run index.
  list->setCurrentItem(list->topLevelItem(0));  // a click on "1/(1)"
  EXPECT_EQ(r->sliders()[0]->value(), 0);
  EXPECT_EQ(r->selectedRun(), 0);

  // The report of the run the sliders select.
  r->reportMode()->setChecked(true);
  EXPECT_TRUE(list->isHidden());
  EXPECT_FALSE(r->reportView()->isHidden());
  QString text = r->reportView()->toPlainText();
  EXPECT_TRUE(text.startsWith("\t\t\t交易系统测试报告")) << text.toStdString();
  EXPECT_TRUE(text.contains("系统名称: TSA  小网格")) << text.toStdString();
  EXPECT_TRUE(text.contains("系统参数: (1)")) << text.toStdString();
  EXPECT_TRUE(text.contains("品种名称: al2409  沪铝")) << text.toStdString();
  EXPECT_TRUE(text.contains("测试数据: 日线")) << text.toStdString();
  EXPECT_TRUE(text.contains("总交易次数:\t\t1")) << text.toStdString();
  r->sliders()[0]->setValue(1);
  text = r->reportView()->toPlainText();
  EXPECT_TRUE(text.contains("系统参数: (2)")) << text.toStdString();
  // The view shows the report text with the carriage returns of its CRLF line ends removed.
  EXPECT_EQ(text, r->reportText().remove('\r'));
}

TEST_F(SearchReportTest, AveragedRunsAndTradeDetails) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  d.AddInstruments({cu, al});
  Search(d);
  SearchReportDialog* r = d.OpenReport();
  ASSERT_NE(r, nullptr);
  // Details of the selected run on the first batch, 沪铜 at N = 1.
  TradeDetailDialog* one = r->OpenDetails();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->statusText(), "交易系统:TSA, 品种:1只, 交易:1次, 盈利:1次, 亏损:0次");
  // Averaging combines the same run across instruments by compounding: 1.10 × 0.95 = 1.045 gives
  // 4.5 at N = 1, and the trade counts add up to 2.
  r->averageBox()->setChecked(true);
  EXPECT_EQ(Column(r->list(), 0), QStringList({"1/(1)", "2/(2)"}));
  EXPECT_EQ(Column(r->list(), 1), QStringList({"4.5", "0.0"}));
  EXPECT_EQ(Column(r->list(), 8), QStringList({"2", "0"}));
  TradeDetailDialog* all = r->OpenDetails();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->statusText(), "交易系统:TSA, 品种:2只, 交易:2次, 盈利:1次, 亏损:1次");
  one->close();
  all->close();
}

TEST_F(SearchReportTest, TheSelectedRowComesFirstAndANewSearchClosesTheReport) {
  AddSmallSystem();
  SearchDialog d(terminal, Range());
  d.AddInstruments({cu, al});
  Search(d);
  // Selecting 沪铝 before opening the report moves it to the top of the search list, and it becomes
  // the first batch.
  d.list()->topLevelItem(1)->setSelected(true);  // 沪铝
  QPointer<SearchReportDialog> r = d.OpenReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->batchBox()->itemText(0), "沪铝");
  EXPECT_EQ(r->batchBox()->itemText(1), "沪铜");
  EXPECT_EQ(d.rows().front().instrument, al);
  EXPECT_EQ(d.list()->topLevelItem(0)->text(0), "沪铝");
  EXPECT_EQ(Column(r->list(), 1), QStringList({"0.0", "-5.0"}));
  // The top row is selected: the run with the largest total.
  EXPECT_EQ(Selected(r->list()), "2/(2)");
  EXPECT_EQ(r->sliders()[0]->value(), 1);
  // Starting a new search closes the open report, which the QPointer shows as null.
  ASSERT_TRUE(d.Start());
  EXPECT_TRUE(r.isNull());
  ASSERT_TRUE(WaitFor([&] { return !d.running(); }));
}

// In global mode the batches are the checked systems, named "name - description". The caption
// names the instrument, and the average box is hidden.
TEST_F(SearchReportTest, GlobalSelectionNamesTheInstrumentAndHasNoAverage) {
  AddSmallSystem();
  AddSystem("TSB", "无参数", "ENTERLONG:C>O; EXITLONG:C<O;");
  SearchDialog d(terminal, Range(true, cu));
  d.CheckAll();
  Search(d);
  SearchReportDialog* r = d.OpenReport();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowTitle(), "测试结果-[日线][沪铜](2024/01/02-2024/01/05)");
  EXPECT_TRUE(r->averageBox()->isHidden());
  ASSERT_EQ(r->batchBox()->count(), 2);
  EXPECT_EQ(r->batchBox()->itemText(0), "TSA - 小网格");
  EXPECT_EQ(r->batchBox()->itemText(1), "TSB - 无参数");
  r->batchBox()->setCurrentIndex(1);
  // TSB has no parameters, so there are no sliders, and its single run is labelled "1/" with empty
  // parameter text.
  EXPECT_TRUE(r->sliders().empty());
  EXPECT_EQ(Column(r->list(), 0), QStringList({"1/"}));
}

TEST_F(SearchReportTest, ResultsBelongToTheSearchThatMadeThem) {
  AddSmallSystem();
  AddSystem("TSB", "无参数", "ENTERLONG:C>O; EXITLONG:C<O;");
  SearchDialog d(terminal, Range());
  d.AddInstruments({cu});
  Search(d);
  // Settings changed after the search do not rename its results.
  d.periodBox()->setCurrentIndex(d.periodBox()->findText("周线"));
  SearchReportDialog* r = d.OpenReport();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowTitle(), "测试结果-[日线](2024/01/02-2024/01/05)");
  r->reportMode()->setChecked(true);
  EXPECT_TRUE(r->reportText().contains("测试数据: 日线")) << r->reportText().toStdString();
  // Another system: the results of the first one are gone, with their report.
  QPointer<SearchReportDialog> open = r;
  // A new system discards the results, closes their report and disables report and save. The total
  // becomes 1: TSB's single run on one instrument.
  d.systemBox()->setCurrentIndex(d.systemBox()->findText("TSB", Qt::MatchStartsWith));
  EXPECT_TRUE(open.isNull());
  EXPECT_EQ(d.list()->topLevelItem(0)->text(1), "");
  EXPECT_FALSE(d.button("report")->isEnabled());
  EXPECT_FALSE(d.button("save")->isEnabled());
  EXPECT_EQ(d.OpenReport(), nullptr);
  EXPECT_TRUE(d.averaged().empty());
  EXPECT_EQ(d.totalText(), "测试总量: 1");
}

}  // namespace
}  // namespace hx::test
