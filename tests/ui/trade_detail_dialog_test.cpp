// "交易详情报告": the trades of several runs, their colours and the copy.
#include "ui/trade/trade_detail_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTreeWidget>
#include <cstring>
#include <memory>

#include "analysis/trade_passes.h"
#include "qt_app.h"

namespace hx::test {
namespace {

constexpr int32_t kMidnight = 1704153600;  // whole UTC days, shown as dates

// Builds a day series of flat bars, with open, high, low and close all equal to one given close,
// starting at kMidnight and stepping one day per bar, so bar 0 shows as 24/01/02 and bar 3 as
// 24/01/05.
std::shared_ptr<KLineSeries> Closes(std::initializer_list<float> closes) {
  auto s = std::make_shared<KLineSeries>(kPeriodDay, 0);
  int32_t t = kMidnight;
  for (float c : closes) {
    KLineRecord r;
    r.time = t;
    r.open = r.high = r.low = r.close = c;
    s->Append(r);
    t += 86400;
  }
  return s;
}

struct Fixture {
  InstrumentInfo inst{};
  CTradeSystem system;
  TradeTestRun run;

  // Enter long on bar 0, exit on bar 2; enter again on bar 3, still open.
  Fixture(const char* gbkName, std::initializer_list<float> closes) {
    // Copies at most sizeof minus one bytes; the terminator comes from inst being
    // value-initialised.
    std::strncpy(inst.name, gbkName, sizeof inst.name - 1);
    system.entryPriceKind = {4, 4, 4, 4};  // this bar's close
    auto series = Closes(closes);
    run.SetInstrument(&inst);
    run.SetSeries(series, kPeriodDay);
    run.SetSystem(&system);
    run.SetDeductFees(false);
    // The range spans every bar, so no trade falls outside it.
    run.SetDateRange(series->bars.front().time, series->Last().time);
    // One mark per bar, where zero means no signal on that bar.
    std::vector<float> marks(static_cast<size_t>(series->count), 0.0f);
    marks[0] = kMarkEnterLong;
    marks[2] = kMarkExitLong;
    marks[3] = kMarkEnterLong;
    run.RunTradePass(marks);
  }
};

TEST(TradeDetailDialog, RowsColoursStatusAndCopy) {
  TestApp();
  // The win's 20 % comes from entry 10 and exit 12.5 as (12.5 − 10) / 12.5, and the loss's −25 %
  // from 20 and 16 as (16 − 20) / 16.
  Fixture up("AG", {10, 11, 12.5f, 12});   // +20 %
  Fixture down("CU", {20, 19, 16, 15});    // -25 %
  TradeDetailDialog d("MACROSS", {&up.run, &down.run});
  QTreeWidget* list = d.list();
  // Two rows per run, in the order the runs were passed: each run's closed trade, then its open
  // one.
  ASSERT_EQ(list->topLevelItemCount(), 4);
  const QTreeWidgetItem* win = list->topLevelItem(0);
  EXPECT_EQ(win->text(0), "AG");
  EXPECT_EQ(win->text(1), "多头");
  EXPECT_EQ(win->text(2), "24/01/02");
  EXPECT_EQ(win->text(3), "10.00");
  EXPECT_EQ(win->text(5), "12.50");
  EXPECT_EQ(win->text(6), "多头卖出");
  EXPECT_EQ(win->text(7), "20.00%");
  // A winning row is red, the open trade is black and the losing row is green.
  EXPECT_EQ(win->foreground(7).color(), QColor(255, 0, 0));
  const QTreeWidgetItem* open = list->topLevelItem(1);
  // The open trade has no exit date and no return yet.
  EXPECT_EQ(open->text(4), "");
  EXPECT_EQ(open->text(7), "");
  EXPECT_EQ(open->foreground(0).color(), QColor(0, 0, 0));
  const QTreeWidgetItem* loss = list->topLevelItem(2);
  EXPECT_EQ(loss->text(0), "CU");
  EXPECT_EQ(loss->text(7), "-25.00%");
  EXPECT_EQ(loss->foreground(0).color(), QColor(0, 128, 0));

  // Four trades but only two judged, since the open trades count as neither profit nor loss.
  EXPECT_EQ(d.statusText(), "交易系统:MACROSS, 品种:2只, 交易:4次, 盈利:1次, 亏损:1次");
  // The dialog keeps its own copy: the runs may be recomputed meanwhile.
  up.run.RunTradePass(std::vector<float>(4, 0.0f));
  const QString text = d.copyText();
  EXPECT_TRUE(text.startsWith("交易系统:MACROSS, 品种:2只, 交易:4次"));
  // The copied return has one decimal where the list shows two; fields are tab-separated and each
  // line ends with CRLF.
  EXPECT_TRUE(text.contains("AG\t多头\t\t24/01/02\t10.00\t\t24/01/04\t12.50\t\t多头卖出\t20.0%\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("AG\t多头\t\t24/01/05\t12.00\r\n"));
  ASSERT_TRUE(d.Copy());
  EXPECT_EQ(QApplication::clipboard()->text(), text);
}

}  // namespace
}  // namespace hx::test
