// "时段统计": RangeStatistics of the selected bars, and the range following
// the two date pickers (whole local days, gaps resolved to the bars inside).
#include "ui/range_stat_dialog.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QPushButton>
#include <QTime>

#include "qt_app.h"

namespace hx::test {
namespace {

int32_t LocalTime(QDate date, int hour) { return static_cast<int32_t>(QDateTime(date, QTime(hour, 0)).toSecsSinceEpoch()); }

const QDate kMonday(2023, 1, 2);

struct Bar {
  int dayOffset;
  float open, high, low, close, volume;
};

// Day bars at noon on Mon, Tue, Fri, Sat, Sun (no bars on Wed and Thu).
KLineSeries Days() {
  const Bar bars[] = {
      {0, 10.0f, 12.0f, 9.0f, 11.0f, 100},  {1, 11.0f, 13.0f, 10.5f, 10.5f, 200}, {4, 10.5f, 11.0f, 8.0f, 10.5f, 50},
      {5, 10.0f, 10.8f, 9.5f, 10.0f, 70},   {6, 10.0f, 14.0f, 9.9f, 13.0f, 300},
  };
  KLineSeries s(kPeriodDay, 0);
  for (const Bar& b : bars) {
    KLineRecord r;
    r.time = LocalTime(kMonday.addDays(b.dayOffset), 12);
    r.open = b.open;
    r.high = b.high;
    r.low = b.low;
    r.close = b.close;
    r.volume = b.volume;
    s.Append(r);
  }
  return s;
}

class RangeStatDialogTest : public testing::Test {
 protected:
  void SetUp() override { TestApp(); }
};

TEST_F(RangeStatDialogTest, ShowsTheStatisticsOfTheSelectedBars) {
  RangeStatDialog dialog(Days(), 1, 4, 1, "铜2405", 5000);
  EXPECT_EQ(dialog.windowTitle(), "铜2405 时段统计");
  EXPECT_EQ(dialog.startDate()->date(), kMonday.addDays(1));
  EXPECT_EQ(dialog.endDate()->date(), kMonday.addDays(6));
  // Bars 1..4: open of bar 1, extremes over the four, close of bar 4.
  // Bar 1 opens the range and closes below its open: down. Bar 2 closes at
  // its open, not below the previous close: up. Bar 3 closes at its open,
  // below the previous close: down. Bar 4 rises: up.
  const double change = 13.0 - 11.0, changePercent = change / 11.0 * 100, amplitude = (14.0 - 8.0) / 11.0 * 100;
  EXPECT_EQ(dialog.ValueText("开盘:"), "11.0");
  EXPECT_EQ(dialog.ValueText("最高:"), "14.0");
  EXPECT_EQ(dialog.ValueText("最低:"), "8.0");
  EXPECT_EQ(dialog.ValueText("收盘:"), "13.0");
  EXPECT_EQ(dialog.ValueText("成交量:"), QString::number(200 + 50 + 70 + 300));
  EXPECT_EQ(dialog.ValueText("阳量:"), QString::number(50 + 300));
  EXPECT_EQ(dialog.ValueText("阴量:"), QString::number(200 + 70));
  EXPECT_EQ(dialog.ValueText("涨跌:"), "2.00");
  EXPECT_EQ(dialog.ValueText("涨跌幅:"), QString::asprintf("%.2f%%", changePercent));
  EXPECT_EQ(dialog.ValueText("涨跌幅:"), "18.18%");
  EXPECT_EQ(dialog.ValueText("振幅:"), QString::asprintf("%.2f%%", amplitude));
  EXPECT_EQ(dialog.ValueText("振幅:"), "54.55%");
  EXPECT_EQ(dialog.BarCountText(), "共 4 个周期");
  EXPECT_TRUE(dialog.ValueText("不存在:").isEmpty());
  bool hasClose = false;
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) hasClose = hasClose || b->text() == "关闭";
  EXPECT_TRUE(hasClose);
}

TEST_F(RangeStatDialogTest, MovingTheStartDateRecomputes) {
  RangeStatDialog dialog(Days(), 4, 1, 2, "铜2405", 5000);  // a right-to-left selection
  EXPECT_EQ(dialog.BarCountText(), "共 4 个周期");
  dialog.startDate()->setDate(kMonday.addDays(5));
  // Bars 3..4; bar 3 opens the range and closes at its open: up.
  EXPECT_EQ(dialog.BarCountText(), "共 2 个周期");
  EXPECT_EQ(dialog.ValueText("开盘:"), "10.00");
  EXPECT_EQ(dialog.ValueText("最高:"), "14.00");
  EXPECT_EQ(dialog.ValueText("最低:"), "9.50");
  EXPECT_EQ(dialog.ValueText("收盘:"), "13.00");
  EXPECT_EQ(dialog.ValueText("阳量:"), "370");
  EXPECT_EQ(dialog.ValueText("阴量:"), "0");
  EXPECT_EQ(dialog.ValueText("涨跌:"), "3.00");
  EXPECT_EQ(dialog.ValueText("涨跌幅:"), "30.00%");  // 3 / 10
  EXPECT_EQ(dialog.ValueText("振幅:"), "45.00%");    // 4.5 / 10
}

TEST_F(RangeStatDialogTest, DatesWithoutBarsResolveToTheBarsInside) {
  struct Case {
    int startOffset, endOffset;
    int first, last;
    const char* count;
  };
  const Case cases[] = {
      {2, 6, 2, 4, "共 3 个周期"},  // Wednesday: the first bar after it (Friday)
      {1, 3, 1, 1, "共 1 个周期"},  // Thursday: the last bar before it (Tuesday)
      {0, 6, 0, 4, "共 5 个周期"},
      {6, 6, 4, 4, "共 1 个周期"},
  };
  for (const Case& c : cases) {
    RangeStatDialog dialog(Days(), 0, 1, 2, "铜2405", 0);
    dialog.endDate()->setDate(kMonday.addDays(c.endOffset));
    dialog.startDate()->setDate(kMonday.addDays(c.startOffset));
    EXPECT_EQ(dialog.firstBar(), c.first) << c.startOffset << ".." << c.endOffset;
    EXPECT_EQ(dialog.lastBar(), c.last) << c.startOffset << ".." << c.endOffset;
    EXPECT_EQ(dialog.BarCountText(), c.count) << c.startOffset << ".." << c.endOffset;
  }
}

TEST_F(RangeStatDialogTest, DatesEnclosingNoBarShowNoValues) {
  RangeStatDialog dialog(Days(), 0, 4, 2, "铜2405", 0);
  dialog.startDate()->setDate(kMonday.addDays(2));  // Wednesday..Thursday
  dialog.endDate()->setDate(kMonday.addDays(3));
  EXPECT_EQ(dialog.BarCountText(), "共 0 个周期");
  EXPECT_TRUE(dialog.ValueText("开盘:").isEmpty());
  EXPECT_TRUE(dialog.ValueText("成交量:").isEmpty());
  dialog.startDate()->setDate(kMonday.addDays(6));  // start after the end
  dialog.endDate()->setDate(kMonday.addDays(5));
  EXPECT_EQ(dialog.BarCountText(), "共 0 个周期");
}

TEST_F(RangeStatDialogTest, SelectedMinuteBarsStartTheRangeAndDatesTakeWholeDays) {
  KLineSeries s(kPeriodMin60, 0);
  for (int day = 0; day < 2; ++day)
    for (int hour : {9, 10, 11}) {
      KLineRecord r;
      r.time = LocalTime(kMonday.addDays(day), hour);
      r.open = r.high = r.low = r.close = 100.0f;
      r.volume = 1;
      s.Append(r);
    }
  RangeStatDialog dialog(s, 1, 4, 0, "铜2405", 0);
  EXPECT_EQ(dialog.BarCountText(), "共 4 个周期");  // the selection, not its whole days
  dialog.endDate()->setDate(kMonday);
  EXPECT_EQ(dialog.firstBar(), 0);
  EXPECT_EQ(dialog.lastBar(), 2);
  EXPECT_EQ(dialog.BarCountText(), "共 3 个周期");
}

TEST_F(RangeStatDialogTest, EmptySeriesShowsNothing) {
  RangeStatDialog dialog(KLineSeries(kPeriodDay, 0), 0, 10, 2, "铜2405", 0);
  EXPECT_EQ(dialog.BarCountText(), "共 0 个周期");
  EXPECT_TRUE(dialog.ValueText("收盘:").isEmpty());
  dialog.startDate()->setDate(dialog.startDate()->date().addDays(-1));
  EXPECT_EQ(dialog.BarCountText(), "共 0 个周期");
}

}  // namespace
}  // namespace hx::test
